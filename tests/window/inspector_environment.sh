#!/usr/bin/env bash
# WebKit starts its remote inspector from the environment (WEBKIT_INSPECTOR_HTTP_SERVER names
# the address), whatever the window's settings: the shipped program removes the variable and
# serves nothing there, while the development build of the same program does. The
# development run comes first and shows that the check sees an inspector when one is there;
# the shipped program is then given as long after its window opened as the development one
# took, and asked again until then.
# Runs under xvfb-run; usage: inspector_environment.sh RELEASE_PROGRAM DEVELOPMENT_PROGRAM
set -u
release=$1
development=$2
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$home"' EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
address=127.0.0.1:$port

# Any HTTP answer at the address (curl exits 7 when nothing listens).
serves() { curl -s -o /dev/null --max-time 5 "http://$address/"; }

# PROGRAM NAME: starts it in a home of its own and waits until its window is open.
start() {
  local data=$home/$2
  mkdir -p "$data/share" "$data/run"
  chmod 700 "$data/run"
  env -u DATABASE_URL HOME="$data" XDG_DATA_HOME="$data/share" XDG_CONFIG_HOME="$data/config" \
    XDG_CACHE_HOME="$data/cache" XDG_RUNTIME_DIR="$data/run" WEBKIT_INSPECTOR_HTTP_SERVER="$address" \
    "$1" >"$data/out" 2>&1 &
  pid=$!
  for _ in $(seq 1 900); do
    if grep -q 'window "main" open at' "$data/share/com.nolu/logs/nolu.log" 2>/dev/null; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "FAIL ($2): the window never opened"
  cat "$data/out"
  exit 1
}

stop() {
  kill -TERM "$pid"
  wait "$pid"
  pid=
}

start "$development" development
polls=0
until serves; do
  polls=$((polls + 1))
  if [ "$polls" -ge 600 ]; then
    echo "FAIL: the development program serves no inspector at $address"
    exit 1
  fi
  sleep 0.1
done
echo "the development program serves its inspector at $address ($polls polls after its window opened)"
stop

start "$release" release
for _ in $(seq 0 "$polls"); do
  if serves; then
    echo "FAIL: the shipped program serves an inspector at $address"
    exit 1
  fi
  sleep 0.1
done
stop
echo "PASS: the shipped program serves nothing at $address"
