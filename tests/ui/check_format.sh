#!/usr/bin/env bash
# Fails when a file of the page (ui/: sources, tests, scripts, configuration, language packs)
# is not as the page's pinned Prettier writes it with ui/.prettierrc.json, and names each such
# file with the first lines that differ. ui/.prettierignore leaves out what tools write (the
# lock file, the generated records, the build's output). `check_format.sh ROOT` checks the
# page at ROOT/ui; `check_format.sh --self-test ROOT` checks that the check itself notices a
# file put out of format.
set -euo pipefail

root_of_tools=""
prettier() { bash "$root_of_tools/scripts/with-node" node "$root_of_tools/ui/node_modules/prettier/bin/prettier.cjs" "$@"; }

# One run lists every file that differs; the first few are asked again, to show their first
# differing lines (a start-up each).
check_page() {
  local page="$1" listed status=0 file shown=0
  cd "$page"
  listed="$(prettier --list-different .)" || status=$?
  if [[ $status -eq 0 ]]; then return 0; fi
  if [[ -z "$listed" ]]; then
    echo "ui.format: Prettier could not read the page (status $status)" >&2
    return 1
  fi
  while IFS= read -r file; do
    echo "ui.format: ui/$file is not formatted; run: (cd ui && npx prettier --write $file)" >&2
    if ((shown++ < 5)); then prettier "$file" | diff -u "$file" - | sed -n '3,12p' >&2 || true; fi
  done <<<"$listed"
  return 1
}

if [[ ${1:-} == --self-test ]]; then
  root_of_tools="$2"
  if [[ ! -f "$root_of_tools/ui/node_modules/prettier/bin/prettier.cjs" ]]; then
    echo "ui.format self-test: Prettier is missing from ui/node_modules (run npm ci in ui/)" >&2
    exit 1
  fi
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/src"
  cp "$root_of_tools/ui/.prettierrc.json" "$work/"
  printf "export const sum = (a: number, b: number): number => a + b;\n" >"$work/src/good.ts"
  (check_page "$work") || { echo "ui.format self-test: a formatted file was refused" >&2; exit 1; }
  printf "export const sum=( a:number,b:number ):number=>a+b\n" >"$work/src/bad.ts"
  if (check_page "$work") 2>/dev/null; then
    echo "ui.format self-test: a file out of format was not noticed" >&2
    exit 1
  fi
  # A line past 120 columns is the project's own limit, not Prettier's default of 80.
  rm "$work/src/bad.ts"
  printf "export const words = ['%s', '%s'];\n" "$(printf 'a%.0s' {1..60})" "$(printf 'b%.0s' {1..60})" >"$work/src/wide.ts"
  if (check_page "$work") 2>/dev/null; then
    echo "ui.format self-test: a line past 120 columns was not noticed" >&2
    exit 1
  fi
  echo "ui.format self-test: ok"
  exit 0
fi

root_of_tools="${1:?usage: check_format.sh ROOT}"
if [[ ! -f "$root_of_tools/ui/node_modules/prettier/bin/prettier.cjs" ]]; then
  echo "ui.format: Prettier is missing from ui/node_modules (run npm ci in ui/)" >&2
  exit 1
fi
check_page "$root_of_tools/ui"
