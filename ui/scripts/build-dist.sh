#!/usr/bin/env bash
# Builds ui/dist for the packer; installs the locked packages first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund
fi
npm run build --silent
