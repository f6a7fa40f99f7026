#!/usr/bin/env python3
"""Makes the page's generated files, once per change of their inputs.

Written into ui/public/ (not kept in git):
- fonts/NotoSansSC-Regular.otf: the Simplified Chinese face of Debian's Noto Sans CJK
  collection (OFL), cut down to GB 2312, Latin-1, general and CJK punctuation, full-width
  forms, every character the language packs use and the symbols a watermark line commonly
  carries. It is the text watermark's face too: the build cuts it once into the program's
  resource folder (scripts/make-watermark-font.py) and names that file in NOLU_PAGE_FONT,
  whose bytes are then copied here (the packed page serves them from the resource file);
  without NOLU_PAGE_FONT (the page built alone) the face is cut here, to the same bytes
  under the same SOURCE_DATE_EPOCH.
- cover/1.jpg .. cover/7.jpg and images/img_404.jpg: soft gradient pictures drawn by ffmpeg.
- images/av-converter.jpg, images/av-downloader.jpg, images/av-compressor.jpg: the home
  page's large cards, in the colours of their card gradients.

Usage: make-assets.py <ui folder>
"""
import hashlib
import json
import os
import pathlib
import subprocess
import sys

CJK_COLLECTION = pathlib.Path('/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc')
SIMPLIFIED_CHINESE_FACE = 2
BOLD_FONT = pathlib.Path('/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf')
FONT = pathlib.Path('fonts') / 'NotoSansSC-Regular.otf'
# What a watermark line commonly carries beyond the page's text: Latin Extended-A and -B,
# currency, letterlike symbols (™), arrows, mathematical operators, enclosed alphanumerics
# (①), box drawing, geometric shapes, miscellaneous symbols and dingbats.
WATERMARK_SYMBOL_RANGES = ((0x0100, 0x024F), (0x20A0, 0x20CF), (0x2100, 0x21FF), (0x2200, 0x22FF),
                           (0x2460, 0x24FF), (0x2500, 0x25FF), (0x2600, 0x27BF))

# Two colours of the gradient, a highlight position (fractions of the size) and a wave pitch.
COVERS = [
    ((0x8B, 0x5C, 0xF6), (0x63, 0x66, 0xF1), (0.25, 0.30), 70),
    ((0x06, 0xB6, 0xD4), (0x3B, 0x82, 0xF6), (0.70, 0.25), 90),
    ((0xF4, 0x3F, 0x5E), (0xF9, 0x73, 0x16), (0.30, 0.70), 60),
    ((0x89, 0xCF, 0xF0), (0xB3, 0xCE, 0xE5), (0.65, 0.60), 80),
    ((0x10, 0xB9, 0x81), (0x0E, 0xA5, 0xE9), (0.20, 0.55), 75),
    ((0xFF, 0xDB, 0x58), (0xF5, 0x9E, 0x0B), (0.75, 0.35), 65),
    ((0x1E, 0x25, 0x33), (0x38, 0x5A, 0x73), (0.50, 0.40), 85),
]
COVER_SIZE = (1200, 900)
# Name, size and the two gradient colours of the home page's large cards.
HERO_PICTURES = [
    ('av-converter', (480, 497), (0x8B, 0x5C, 0xF6), (0x63, 0x66, 0xF1)),
    ('av-downloader', (480, 558), (0x06, 0xB6, 0xD4), (0x3B, 0x82, 0xF6)),
    ('av-compressor', (480, 640), (0xF4, 0x3F, 0x5E), (0xF9, 0x73, 0x16)),
]
NOT_FOUND_SIZE = (1024, 765)


def ranges_text():
    chars = set()
    for lo, hi in ((0x20, 0xFF), (0x2000, 0x206F), (0x3000, 0x303F), (0xFF00, 0xFFEF)) + WATERMARK_SYMBOL_RANGES:
        chars.update(chr(c) for c in range(lo, hi + 1))
    for first in range(0xA1, 0xF8):
        for second in range(0xA1, 0xFF):
            try:
                chars.add(bytes((first, second)).decode('gb2312'))
            except UnicodeDecodeError:
                pass
    return chars


def pack_text(ui):
    chars = set()
    for pack in sorted((ui / 'locales').glob('*/*.json')):
        def walk(node):
            if isinstance(node, dict):
                for key, value in node.items():
                    chars.update(key)
                    walk(value)
            elif isinstance(node, str):
                chars.update(node)
        walk(json.loads(pack.read_text(encoding='utf-8')))
    return chars


def last_commit_time(ui):
    """Seconds since the epoch of the checkout's last commit, or None outside a git tree."""
    try:
        done = subprocess.run(['git', '-C', str(ui), 'log', '-1', '--format=%ct'], capture_output=True,
                              text=True, check=True, stdin=subprocess.DEVNULL)
        return done.stdout.strip() or None
    except (OSError, subprocess.CalledProcessError):
        return None


def make_font(ui, out):
    """The face of the page and the text watermark (scripts/make-watermark-font.py calls it).

    fontTools writes SOURCE_DATE_EPOCH as the face's modification time, or else the clock:
    without it, the last commit's time stands in, so one commit always cuts the same bytes."""
    from fontTools import subset
    from fontTools.ttLib import TTFont
    wanted = ranges_text() | pack_text(ui)
    font = TTFont(str(CJK_COLLECTION), fontNumber=SIMPLIFIED_CHINESE_FACE, lazy=False)
    options = subset.Options()
    # Outlines only: the face is shown at preview sizes, where hints add bytes and little else.
    options.hinting = False
    options.name_IDs = ['*']
    options.name_languages = ['*']
    options.notdef_outline = True
    options.glyph_names = False
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=[ord(c) for c in wanted])
    subsetter.subset(font)
    out.parent.mkdir(parents=True, exist_ok=True)
    if 'SOURCE_DATE_EPOCH' not in os.environ:
        commit_time = last_commit_time(ui)
        if commit_time:
            os.environ['SOURCE_DATE_EPOCH'] = commit_time
        else:
            font.recalcTimestamp = False  # the collection's own date, not the clock
    font.save(str(out))


def channel(c0, c1, i, centre, pitch):
    # Diagonal blend, one soft highlight and a faint wave, clipped to 0..255.
    base = f'({c0[i]}*(1-T)+{c1[i]}*T)'
    glow = f'70*exp(-(pow(X-{centre[0]}*W,2)+pow(Y-{centre[1]}*H,2))/(2*pow(0.22*W,2)))'
    wave = f'10*sin(X/{pitch}+3*sin(Y/{pitch * 2.3:.1f}))'
    return f'clip({base}+{glow}+{wave},0,255)'.replace('T', '((X/W+Y/H)/2)')


def draw(out, size, c0, c1, centre, pitch, text=None):
    exprs = [channel(c0, c1, i, centre, pitch) for i in range(3)]
    graph = f"format=rgb24,geq=r='{exprs[0]}':g='{exprs[1]}':b='{exprs[2]}'"
    if text:
        graph += (f",drawtext=fontfile={BOLD_FONT}:text='{text}':fontsize=220:fontcolor=0x385a73@0.8:"
                  "x=(w-text_w)/2:y=(h-text_h)/2")
    out.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                    f'color=c=black:s={size[0]}x{size[1]}:d=1', '-vf', graph, '-frames:v', '1',
                    '-q:v', '4', str(out)], check=True, stdin=subprocess.DEVNULL)


def inputs_digest(ui):
    digest = hashlib.sha256(pathlib.Path(__file__).read_bytes())
    for pack in sorted((ui / 'locales').glob('*/*.json')):
        digest.update(pack.read_bytes())
    return digest.hexdigest()


def draw_pictures(out):
    for n, (c0, c1, centre, pitch) in enumerate(COVERS, start=1):
        draw(out / 'cover' / f'{n}.jpg', COVER_SIZE, c0, c1, centre, pitch)
    for name, size, c0, c1 in HERO_PICTURES:
        draw(out / 'images' / f'{name}.jpg', size, c0, c1, (0.6, 0.35), 55)
    draw(out / 'images' / 'img_404.jpg', NOT_FOUND_SIZE, (0xDE, 0xEC, 0xF6), (0x75, 0xB6, 0xDA),
         (0.5, 0.45), 90, text='404')


def copy_if_changed(source, out):
    """The build's face as the page's font; an unchanged copy is left alone (its time too)."""
    data = source.read_bytes()
    if out.exists() and out.read_bytes() == data:
        return
    out.parent.mkdir(parents=True, exist_ok=True)
    partial = out.with_name(out.name + '.partial')
    partial.write_bytes(data)
    partial.replace(out)


def main():
    ui = pathlib.Path(sys.argv[1]).resolve()
    out = ui / 'public'
    stamp = ui / '.assets-inputs'
    digest = inputs_digest(ui)
    given_font = os.environ.get('NOLU_PAGE_FONT')
    if given_font:
        copy_if_changed(pathlib.Path(given_font), out / FONT)
    fresh = stamp.exists() and stamp.read_text() == digest
    if not fresh:
        draw_pictures(out)
    if not given_font and (not fresh or not (out / FONT).exists()):
        make_font(ui, out / FONT)
    if not fresh:
        stamp.write_text(digest)


if __name__ == '__main__':
    main()
