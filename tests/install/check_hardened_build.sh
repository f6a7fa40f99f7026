#!/usr/bin/env bash
# check_hardened_build.sh SOURCE_DIR BUILD_DIR [JOBS]
# Builds every library of src/ and the developer runner once with the package's compiler
# flags and -Werror (scripts/build-deb --werror --compile-only) in BUILD_DIR, a tree of its
# own. It says so first, since it runs for minutes without a line; a passing build is
# removed (some 700 MB of objects nothing else reads), a failing one is kept to look into.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$2
jobs=${3:-4}
echo "install.hardened_build: compiling src/ with the package's flags and -Werror in $build" \
  "(a few minutes at -j $jobs; removed when it passes)"
bash "$source_dir/scripts/build-deb" --werror --compile-only "$build" "$jobs"
rm -rf "$build"
echo "install.hardened_build: passed; $build removed"
