#!/usr/bin/env bash
# Builds ui/dist for the packer: installs the locked packages first when they are missing,
# makes the generated pictures and font (public/cover, public/images, public/fonts), then
# runs the page build.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -d node_modules ]]; then
  echo "page: npm ci"
  npm ci --no-audit --no-fund
fi
echo "page: pictures and font subset (ui/public), with Node $(node --version)"
# Debian's interpreter: python3-fonttools is installed for it.
/usr/bin/python3 scripts/make-assets.py .
echo "page: type check and vite build (ui/dist)"
npm run build --silent
