#!/usr/bin/env bash
# The job runner alone: it loads none of the window's libraries, and a job it runs writes
# the same bytes, events and result as the same job run by `nolu-dev job`.
#   check_job_runner.sh NOLU_JOB NOLU_DEV
set -euo pipefail
job="$1"
dev="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if ldd "$job" | grep -E 'webkit|gtk|soup|secret'; then
  echo "nolu-job loads the window's libraries (above)" >&2
  exit 1
fi

ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 2 -c:a pcm_s16le "$work/in.wav"
args() { printf '{"bitrate":128,"format":"mp3","input_path":"%s","output_path":"%s","task_id":"t1"}' "$work/in.wav" "$1"; }
"$job" convert-audio "$(args "$work/job.mp3")" >"$work/job.lines" 2>/dev/null
HOME="$work" "$dev" job convert-audio "$(args "$work/dev.mp3")" >"$work/dev.lines" 2>/dev/null

cmp "$work/job.mp3" "$work/dev.mp3"
tail -n 1 "$work/job.lines" | grep -q '^{"ok":' || { echo "no result line:" >&2; cat "$work/job.lines" >&2; exit 1; }
# The same events and result, but for the output's name.
diff <(sed "s#job.mp3#OUT#g" "$work/job.lines") <(sed "s#dev.mp3#OUT#g" "$work/dev.lines")

if "$job" no-such-kind '{}' >/dev/null 2>&1; then
  echo "an unknown job kind was accepted" >&2
  exit 1
fi
echo "nolu-job: lean, same output as nolu-dev job"
