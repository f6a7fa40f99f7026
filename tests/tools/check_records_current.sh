#!/usr/bin/env bash
# The page's committed declarations (ui/src/bridge/records.gen.ts) must be what the developer
# runner writes from the native records and command table today.
set -euo pipefail
runner=$1
root=$2
committed=$root/ui/src/bridge/records.gen.ts
if ! diff -u "$committed" <("$runner" record --typescript); then
  echo "ui/src/bridge/records.gen.ts is out of date: run" >&2
  echo "  build/bin/nolu-dev record --typescript > ui/src/bridge/records.gen.ts" >&2
  exit 1
fi
