#!/usr/bin/env bash
# The jobs write their Chinese failure texts only through src/base/failure_texts.h, so every
# text a job fails with has a kind (or is generic by name) and the page's copy of the table
# follows it. A Chinese string literal in the job floors outside the table fails here;
# comments and log lines are not failure texts.
# Usage: check_failure_literals.sh ROOT   |   check_failure_literals.sh --self-test ROOT
set -euo pipefail
self_test=0
if [[ ${1:-} == --self-test ]]; then self_test=1; shift; fi
root=$1

# Lines of C++ files under the given folders that hold a string literal with a CJK character,
# leaving out comment lines and log calls.
literals() {
  grep -rnP --include='*.cpp' --include='*.h' '"[^"\n]*[\x{4e00}-\x{9fff}][^"\n]*"' "$@" |
    grep -vP '^[^:]+:\d+:\s*(//|\*)' | grep -vP 'log::(trace|debug|info|warn|error)\(' || true
}

if ((self_test)); then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  printf '%s\n' 'Status f() { return err("未找到音频流"); }' '// "未找到视频流" in a comment' >"$scratch/job.cpp"
  found=$(literals "$scratch")
  [[ $found == *'err("未找到音频流")'* && $found != *'comment'* ]] || { echo "self-test: the check missed a literal" >&2; exit 1; }
  exit 0
fi

found=$(cd "$root" && literals src/media src/job src/transcode src/imaging src/queue | grep -v '^src/base/failure_texts.h:' || true)
if [[ -n $found ]]; then
  echo "$found" >&2
  echo "a job's failure text belongs in src/base/failure_texts.h (a row with its kind, or generic): write it through its constant" >&2
  exit 1
fi
