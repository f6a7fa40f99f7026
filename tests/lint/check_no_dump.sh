#!/usr/bin/env bash
# Fails when nlohmann's dump() is called in src/ or tools/ outside src/ipc. JSON that leaves
# the process goes through the ipc writer, which writes bytes that are not UTF-8 as U+FFFD;
# dump() throws on them instead.
#
#   check_no_dump.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: check_no_dump.sh SOURCE_DIR}"

allowed=(src/ipc/)

found=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' '\.dump\(' src tools || true)
for prefix in "${allowed[@]}"; do
  found=$(grep -v "^${prefix}" <<<"$found" || true)
done
if [[ -n "$found" ]]; then
  echo "dump() outside src/ipc (write with ipc::write_json instead):"
  echo "$found"
  exit 1
fi
echo "no dump() outside src/ipc"
