#!/usr/bin/python3
"""Writes the Simplified Chinese face of Debian's Noto Sans CJK collection as one font file.

Usage: extract-cjk-face.py OUTPUT

The native text watermark reads this file when no font is chosen, so it holds the whole
face (every glyph of the collection's face 2), not the page's subset. Noto Sans CJK is
under the SIL Open Font License 1.1; the licence text is copied beside the output.
"""
import pathlib
import shutil
import sys

from fontTools.ttLib import TTFont

COLLECTION = pathlib.Path('/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc')
SIMPLIFIED_CHINESE_FACE = 2
LICENCE = pathlib.Path('/usr/share/doc/fonts-noto-cjk/copyright')


def main():
    out = pathlib.Path(sys.argv[1])
    out.parent.mkdir(parents=True, exist_ok=True)
    font = TTFont(str(COLLECTION), fontNumber=SIMPLIFIED_CHINESE_FACE, lazy=False)
    partial = out.with_name(out.name + '.partial')
    font.save(str(partial))
    partial.replace(out)
    if LICENCE.exists():
        shutil.copyfile(LICENCE, out.with_name('NotoSansCJK-LICENSE.txt'))


if __name__ == '__main__':
    main()
