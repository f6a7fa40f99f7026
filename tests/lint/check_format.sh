#!/usr/bin/env bash
# Fails when a C or C++ file of src/, tests/ or tools/ is not as clang-format 14 writes it
# with the repository's .clang-format, and names each such file with the first lines that
# differ. `check_format.sh ROOT` checks the tree at ROOT; `check_format.sh --self-test ROOT`
# checks that the check itself notices a file put out of format.
set -euo pipefail

formatter="${CLANG_FORMAT:-clang-format-14}"
if ! command -v "$formatter" >/dev/null; then
  echo "lint.format: $formatter is missing (Debian package clang-format-14; make test installs it)" >&2
  exit 1
fi

sources() { find src tests tools -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 2>/dev/null | sort -z; }

# One formatter run per file costs a start-up each (minutes over the whole tree), so the
# files are checked in batches first; only when a batch fails is each file asked on its own,
# to name it and show its first differing lines.
check_tree() {
  local root="$1" failed=0 file
  cd "$root"
  if sources | xargs -0 -r -n 40 -P "$(nproc)" "$formatter" --style=file --dry-run --Werror >/dev/null 2>&1; then
    return 0
  fi
  while IFS= read -r -d '' file; do
    if ! "$formatter" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
      echo "lint.format: $file is not formatted; run: $formatter -i --style=file $file" >&2
      "$formatter" --style=file "$file" | diff -u "$file" - | sed -n '3,12p' >&2 || true
      failed=1
    fi
  done < <(sources)
  return "$failed"
}

if [[ ${1:-} == --self-test ]]; then
  root="$2"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/src/base"
  cp "$root/.clang-format" "$work/"
  printf 'int sum(int a, int b) { return a + b; }\n' >"$work/src/base/good.cpp"
  check_tree "$work" || { echo "lint.format self-test: a formatted file was refused" >&2; exit 1; }
  printf 'int  sum( int a,int b ){return a+b;}\n' >"$work/src/base/bad.cpp"
  if check_tree "$work" 2>/dev/null; then
    echo "lint.format self-test: a file out of format was not noticed" >&2
    exit 1
  fi
  echo "lint.format self-test: ok"
  exit 0
fi

check_tree "${1:?usage: check_format.sh ROOT}"
