#!/usr/bin/env bash
# SIGTERM while the start-up's dialog is up ends the program, as it does without the
# dialog. The data folder is a regular file, so the storage cannot open and the dialog
# says why; the test waits for the dialog's window, sends SIGTERM and waits for the end.
# Runs under xvfb-run; usage: start_dialog_stop.sh PROGRAM
set -u
program=$1
home=$(mktemp -d)
trap 'kill -9 "$pid" 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$home/.local/share" "$home/.run"
chmod 700 "$home/.run"
echo "not a folder" > "$home/.local/share/nolu"
for language in C.UTF-8; do
  rm -rf "$home/.run/nolu"
  env -u DATABASE_URL HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/.run" LC_ALL=$language "$program" >"$home/out" 2>&1 &
  pid=$!
  found=
  for _ in $(seq 1 300); do
    if xdotool search --name "^Nolu kits cannot open its data$" >/dev/null 2>&1; then found=1; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -z "$found" ]; then
    echo "FAIL ($language): the start dialog never showed"; cat "$home/out"; exit 1
  fi
  kill -TERM "$pid"
  ended=
  for _ in $(seq 1 200); do
    if ! kill -0 "$pid" 2>/dev/null; then ended=1; break; fi
    sleep 0.1
  done
  if [ -z "$ended" ]; then
    echo "FAIL ($language): still running 20 s after SIGTERM with the start dialog up"; exit 1
  fi
  wait "$pid"
  status=$?
  echo "($language) ended with status $status after SIGTERM"
  grep -q "stop signal received while the start dialog is up" "$home/.local/share/com.nolu/logs/nolu.log" ||
    { echo "FAIL ($language): the stop was not logged"; exit 1; }
  rm -f "$home/.local/share/com.nolu/logs/nolu.log"
done
echo PASS
