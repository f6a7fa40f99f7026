#!/usr/bin/env bash
# check_font_reproducible.sh SOURCE_DIR
# The watermark's face (cut from the system's CJK collection by the same code as the page's
# font) comes out byte for byte the same from two runs under one SOURCE_DATE_EPOCH, carries
# that date as its modification time, and leaves no bytecode in the source tree.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
epoch=1700000000
cache="$source_dir/ui/scripts/__pycache__"
had_cache=0
[[ -e "$cache" ]] && had_cache=1

cut() {
  mkdir -p "$work/$1"
  env -u PYTHONDONTWRITEBYTECODE SOURCE_DATE_EPOCH=$epoch \
    /usr/bin/python3 "$source_dir/scripts/make-watermark-font.py" "$work/$1/face.otf"
}
# Both at once: each run takes a while, and they must not depend on each other's timing.
cut first &
first=$!
cut second &
second=$!
wait "$first" || fail "the first run failed"
wait "$second" || fail "the second run failed"
cmp "$work/first/face.otf" "$work/second/face.otf" || fail "two runs under one SOURCE_DATE_EPOCH differ"

modified=$(/usr/bin/python3 - "$work/first/face.otf" <<'PY'
import sys
from fontTools.misc.timeTools import epoch_diff
from fontTools.ttLib import TTFont
print(TTFont(sys.argv[1])["head"].modified + epoch_diff)
PY
)
[[ "$modified" == "$epoch" ]] || fail "the face's modification time is $modified, not SOURCE_DATE_EPOCH ($epoch)"
((had_cache)) || [[ ! -e "$cache" ]] || fail "the run left $cache"
echo "passed"
