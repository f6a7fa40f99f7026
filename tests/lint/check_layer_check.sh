#!/usr/bin/env bash
# The layer check itself, on a small tree of its own: a tree that keeps to its table
# passes; a wrong include, a wrong DEPS entry, an include its DEPS do not name and a
# folder without a row each fail, naming the file, the line and the edge.
#
#   check_layer_check.sh SOURCE_DIR
set -euo pipefail
check="${1:?usage: check_layer_check.sh SOURCE_DIR}/tools/layer-check"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/docs" "$tree/src/base" "$tree/src/media" "$tree/src/queue"
cat >"$tree/docs/architecture.md" <<'MD'
# Layers

| subsystem | may use (own libraries) |
|---|---|
| base | — |
| media | base |
| queue | base, media |
MD
echo 'nolu_subsystem(base DEPS fmt::fmt)' >"$tree/src/base/CMakeLists.txt"
printf 'nolu_subsystem(media\n  DEPS nolu_base PkgConfig::FFMPEG)\n' >"$tree/src/media/CMakeLists.txt"
echo 'nolu_subsystem(queue DEPS nolu_base nolu_media)' >"$tree/src/queue/CMakeLists.txt"
printf '#include "base/log.h"\n#include <vector>\n' >"$tree/src/media/probe.cpp"
printf '#include "media/probe.h"\n#include "queue/state.h"\n' >"$tree/src/queue/state.cpp"

expect_pass() {
  if ! out=$(python3 "$check" "$tree"); then
    echo "expected a pass, got:"; echo "$out"; exit 1
  fi
}
expect_fault() {  # expect_fault TEXT: the check fails and names TEXT
  if out=$(python3 "$check" "$tree"); then
    echo "expected a failure naming '$1', got a pass:"; echo "$out"; exit 1
  fi
  if ! grep -qF -- "$1" <<<"$out"; then
    echo "expected a failure naming '$1', got:"; echo "$out"; exit 1
  fi
}

expect_pass

printf '#include "base/log.h"\n#include "queue/state.h"\n' >"$tree/src/media/probe.cpp"
expect_fault 'src/media/probe.cpp:2: media -> queue'
printf '#include "base/log.h"\n' >"$tree/src/media/probe.cpp"
expect_pass

printf 'nolu_subsystem(media\n  DEPS nolu_base nolu_queue PkgConfig::FFMPEG)\n' >"$tree/src/media/CMakeLists.txt"
expect_fault 'src/media/CMakeLists.txt:2: media -> queue'
printf 'nolu_subsystem(media\n  DEPS nolu_base PkgConfig::FFMPEG)\n' >"$tree/src/media/CMakeLists.txt"

echo 'nolu_subsystem(queue DEPS nolu_base)' >"$tree/src/queue/CMakeLists.txt"
expect_fault 'src/queue/state.cpp:1: queue -> media'
echo 'nolu_subsystem(queue DEPS nolu_base nolu_media)' >"$tree/src/queue/CMakeLists.txt"

mkdir -p "$tree/src/shell" && echo 'nolu_subsystem(shell DEPS nolu_base)' >"$tree/src/shell/CMakeLists.txt"
expect_fault "subsystem 'shell' has no row"
rm -r "$tree/src/shell"
expect_pass
echo "the layer check passes a clean tree and names each wrong edge"
