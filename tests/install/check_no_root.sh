#!/usr/bin/env bash
# install-deps run by a user without root and without sudo, with packages missing: it stops
# before apt-get and says to run the command as root or to install sudo.
set -euo pipefail
deps="$1/scripts/install-deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# A PATH of only these: a plain user, every package missing, and no sudo anywhere.
printf '#!/bin/bash\n[[ "${1:-}" == -un ]] && echo dev || echo 1000\n' >"$work/bin/id"
printf '#!/bin/bash\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/bash\necho "apt-get must not run" >&2; exit 3\n' >"$work/bin/apt-get"
# Only our own stand-ins are made executable: chmod through the link would reach the
# system's dirname, which only root may change.
chmod +x "$work/bin/id" "$work/bin/dpkg-query" "$work/bin/apt-get"
ln -s "$(command -v dirname)" "$work/bin/dirname"
status=0
PATH="$work/bin" /bin/bash "$deps" run >"$work/out" 2>"$work/err" || status=$?
cat "$work/out" "$work/err"
[[ $status -ne 0 ]] || { echo "FAIL: install-deps succeeded"; exit 1; }
grep -q "apt-get must not run" "$work/err" && { echo "FAIL: apt-get ran"; exit 1; }
grep -q "run this command as root" "$work/err" || { echo "FAIL: no word on running as root"; exit 1; }
grep -q "install sudo" "$work/err" || { echo "FAIL: no word on installing sudo"; exit 1; }
echo "passed"
