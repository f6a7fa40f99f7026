#!/usr/bin/env bash
# install-deps run by a plain user with sudo: apt-get gets DEBIAN_FRONTEND=noninteractive even
# though sudo resets the environment, so no debconf question can stop the install.
set -euo pipefail
deps="$1/scripts/install-deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
printf '#!/bin/bash\n[[ "${1:-}" == -un ]] && echo dev || echo 1000\n' >"$work/bin/id"
printf '#!/bin/bash\nexit 1\n' >"$work/bin/dpkg-query"
# sudo's env_reset: the command sees none of the caller's environment.
printf '#!/bin/bash\nexec /usr/bin/env -i PATH="$PATH" "$@"\n' >"$work/bin/sudo"
printf '#!/bin/bash\necho "apt-get $1 DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-unset}" >>"%s/apt.log"\n[[ $1 == update ]] || exit 3\n' \
  "$work" >"$work/bin/apt-get"
chmod +x "$work/bin/id" "$work/bin/dpkg-query" "$work/bin/sudo" "$work/bin/apt-get"
for tool in dirname env; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
status=0
PATH="$work/bin" /bin/bash "$deps" run >"$work/out" 2>&1 || status=$?
cat "$work/out" "$work/apt.log"
[[ $status -ne 0 ]] || { echo "FAIL: install-deps went on past a failed apt-get"; exit 1; }
expected=$'apt-get update DEBIAN_FRONTEND=noninteractive\napt-get install DEBIAN_FRONTEND=noninteractive'
[[ "$(cat "$work/apt.log")" == "$expected" ]] || { echo "FAIL: apt-get did not get DEBIAN_FRONTEND through sudo"; exit 1; }
echo "passed"
