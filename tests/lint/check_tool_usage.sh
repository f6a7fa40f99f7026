#!/usr/bin/env bash
# The repository's Python tools answer --help with their usage and exit 0, and name a
# missing folder in one line instead of a traceback.
#
#   check_tool_usage.sh SOURCE_DIR
set -euo pipefail
root="${1:?usage: check_tool_usage.sh SOURCE_DIR}"
missing=$(mktemp -d)/absent
fail() { echo "$1"; exit 1; }

# Each line: the tool, the usage text its --help shows.
while read -r tool usage; do
  out=$(python3 "$root/tools/$tool" --help) || fail "$tool --help exits $?"
  grep -qF -- "$usage" <<<"$out" || fail "$tool --help does not show '$usage': $out"
  if err=$(python3 "$root/tools/$tool" "$missing" 2>&1); then fail "$tool passes on a missing folder"; fi
  grep -q Traceback <<<"$err" && fail "$tool answers a missing folder with a traceback: $err"
  grep -qF -- "$missing" <<<"$err" || fail "$tool does not name the missing folder: $err"
done <<'TOOLS'
layer-check layer-check [SOURCE_DIR]
build-cost tools/build-cost [BUILD_DIR]
TOOLS
echo "tool usage: layer-check and build-cost answer --help and a missing folder"
