#!/usr/bin/python3
"""Writes the text watermark's default face: a subset of the Simplified Chinese face of
Debian's Noto Sans CJK collection, as one font file.

Usage: make-watermark-font.py OUTPUT

The native text watermark (and FFmpeg's drawtext, which opens face 0 of a file) reads this
file when no font is chosen. It is cut as the page's own font is (ui/scripts/make-assets.py:
GB 2312, Latin-1, punctuation, full-width forms and every character of the page's language
packs), with the symbols a watermark line commonly carries added: the whole face would be
16 MB of a package that also recommends the collection itself. Noto Sans CJK is under the
SIL Open Font License 1.1; the licence text is copied beside the output.
"""
import importlib.util
import pathlib
import shutil
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LICENCE = pathlib.Path('/usr/share/doc/fonts-noto-cjk/copyright')
# Latin Extended-A and -B, currency, letterlike symbols (™), arrows, mathematical operators,
# enclosed alphanumerics (①), box drawing, geometric shapes, miscellaneous symbols and dingbats.
WATERMARK_SYMBOL_RANGES = ((0x0100, 0x024F), (0x20A0, 0x20CF), (0x2100, 0x21FF), (0x2200, 0x22FF),
                           (0x2460, 0x24FF), (0x2500, 0x25FF), (0x2600, 0x27BF))


def page_assets():
    # A page script loaded by path would leave its bytecode in ui/scripts/__pycache__.
    sys.dont_write_bytecode = True
    spec = importlib.util.spec_from_file_location('make_assets', ROOT / 'ui' / 'scripts' / 'make-assets.py')
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    out = pathlib.Path(sys.argv[1])
    symbols = {chr(c) for lo, hi in WATERMARK_SYMBOL_RANGES for c in range(lo, hi + 1)}
    partial = out.with_name(out.name + '.partial')
    page_assets().make_font(ROOT / 'ui', partial, extra_chars=symbols)
    partial.replace(out)
    if LICENCE.exists():
        shutil.copyfile(LICENCE, out.with_name('NotoSansCJK-LICENSE.txt'))


if __name__ == '__main__':
    main()
