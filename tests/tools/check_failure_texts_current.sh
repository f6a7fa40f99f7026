#!/usr/bin/env bash
# The page's committed copy of the native failure texts (ui/src/tasks/failureTexts.gen.ts)
# must be what the developer runner writes from src/base/failure_texts.h today: a text
# reworded in the table without the page following fails here.
set -euo pipefail
runner=$1
root=$2
committed=$root/ui/src/tasks/failureTexts.gen.ts
if ! diff -u "$committed" <("$runner" failure-texts --typescript); then
  echo "ui/src/tasks/failureTexts.gen.ts is out of date: run" >&2
  echo "  build/bin/nolu-dev failure-texts --typescript > ui/src/tasks/failureTexts.gen.ts" >&2
  exit 1
fi
