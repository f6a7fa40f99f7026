#!/usr/bin/env python3
"""Writes one face of an OpenType collection as a font file of its own, whole.

The native text watermark draws with the Simplified Chinese face of Debian's Noto Sans CJK
collection; a file of its own lets FreeType and FFmpeg's drawtext open it by path. Tables
are copied as they are (nothing is cut away), so every character of the face draws.

Usage: extract-face.py <collection.ttc> <face number> <out.otf>
"""
import pathlib
import sys

from fontTools.ttLib import TTFont


def main():
    collection, face, out = sys.argv[1], int(sys.argv[2]), pathlib.Path(sys.argv[3])
    font = TTFont(collection, fontNumber=face)
    out.parent.mkdir(parents=True, exist_ok=True)
    partial = out.with_suffix(out.suffix + '.part')
    font.save(str(partial))
    partial.replace(out)


if __name__ == '__main__':
    main()
