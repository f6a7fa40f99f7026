#!/usr/bin/env bash
# install-deps keeps a system Node only inside the page's range ">=22.12.0".
set -euo pipefail
deps="$1/scripts/install-deps"
status=0
while read -r version expected; do
  if bash "$deps" --node-in-range "$version"; then got=keep; else got=replace; fi
  if [[ "$got" != "$expected" ]]; then echo "FAIL: $version: $got, expected $expected"; status=1; fi
done <<'CASES'
v18.20.4 replace
v20.18.3 replace
v20.19.0 replace
v20.20.2 replace
v21.7.3 replace
v22.11.0 replace
v22.12.0 keep
v24.1.0 keep
v0.0 replace
nonsense replace
CASES
exit $status
