#!/usr/bin/python3
"""Writes the text watermark's default face: a subset of the Simplified Chinese face of
Debian's Noto Sans CJK collection, as one font file.

Usage: make-watermark-font.py OUTPUT

The native text watermark (and FFmpeg's drawtext, which opens face 0 of a file) reads this
file when no font is chosen, and the page shows it as its own font: the build copies these
bytes into the page (ui/scripts/make-assets.py, which holds the face's definition: GB 2312,
Latin-1, punctuation, full-width forms, every character of the page's language packs and
the symbols a watermark line commonly carries), and the packed page serves them from this
file. The whole face would be 16 MB of a package that also recommends the collection
itself. Noto Sans CJK is under the SIL Open Font License 1.1; the licence text is copied
beside the output.
"""
import importlib.util
import pathlib
import shutil
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LICENCE = pathlib.Path('/usr/share/doc/fonts-noto-cjk/copyright')


def page_assets():
    # A page script loaded by path would leave its bytecode in ui/scripts/__pycache__.
    sys.dont_write_bytecode = True
    spec = importlib.util.spec_from_file_location('make_assets', ROOT / 'ui' / 'scripts' / 'make-assets.py')
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    out = pathlib.Path(sys.argv[1])
    partial = out.with_name(out.name + '.partial')
    page_assets().make_font(ROOT / 'ui', partial)
    partial.replace(out)
    if LICENCE.exists():
        shutil.copyfile(LICENCE, out.with_name('NotoSansCJK-LICENSE.txt'))


if __name__ == '__main__':
    main()
