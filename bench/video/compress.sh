#!/usr/bin/env bash
# Video compression against the ffmpeg program with the same encoder settings: a 10 s
# 1920x1080 25 fps H.264/AAC clip compressed to 1280x720 with libx264 (preset medium,
# 2000 kbit/s with the same VBV ceiling, tolerance and key-frame interval, bilinear
# scaling) and AAC 128 kbit/s. Both sides run as programs, best wall time of several
# rounds each. Prints the ratio of the wall times and the two output sizes.
# Aim: ratio at most 1.05, sizes within 3 %.
#
#   compress.sh NOLU_DEV [rounds]     rounds per side (default 3)
set -euo pipefail
nolu_dev="${1:?usage: compress.sh NOLU_DEV [rounds]}"
rounds="${2:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

input="$work/input.mp4"
ffmpeg -hide_banner -nostdin -loglevel error -y \
  -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -shortest \
  -c:v libx264 -preset veryfast -b:v 12000k -pix_fmt yuv420p -c:a aac -b:a 192k "$input"

now() { date +%s.%N; }

run_ours() {
  local out="$work/ours_$1.mp4"
  local args
  args=$(printf '{"task_id":"bench","input_path":"%s","output_path":"%s","width":1280,"bitrate":2000,"audio_tracks":[{"bitrate":128}]}' \
    "$input" "$out")
  "$nolu_dev" job compress-video "$args" >"$work/ours.log" 2>&1 || { cat "$work/ours.log" >&2; return 1; }
  echo "$out"
}

run_ffmpeg() {
  local out="$work/ffmpeg_$1.mp4"
  ffmpeg -hide_banner -nostdin -loglevel error -y -i "$input" \
    -vf scale=1280:720:flags=bilinear -c:v libx264 -preset medium -b:v 2000k -maxrate 2000k -bufsize 4000k -bt 1000k \
    -g 250 -x264-params vbv-maxrate=2000:vbv-bufsize=4000:keyint=250 -c:a aac -b:a 128k "$out"
  echo "$out"
}

best() {  # best wall time of `rounds` runs of $1; prints "seconds output"
  local side="$1" best_s="" out=""
  for ((i = 0; i < rounds; i++)); do
    local start end s
    start=$(now)
    out=$("run_$side" "$i")
    end=$(now)
    s=$(echo "$end - $start" | bc -l)
    if [[ -z $best_s ]] || (($(echo "$s < $best_s" | bc -l))); then best_s=$s; fi
  done
  echo "$best_s $out"
}

read -r ours_s ours_out < <(best ours)
read -r ffmpeg_s ffmpeg_out < <(best ffmpeg)
ours_size=$(stat -c %s "$ours_out")
ffmpeg_size=$(stat -c %s "$ffmpeg_out")
ratio=$(echo "$ours_s / $ffmpeg_s" | bc -l)
size_diff=$(echo "($ours_size - $ffmpeg_size) * 100 / $ffmpeg_size" | bc -l)
printf 'compress 1920x1080 -> 1280x720 libx264 2000k + aac 128k, 10 s, best of %d\n' "$rounds"
printf '  ours    %7.2f s  %9d bytes\n' "$ours_s" "$ours_size"
printf '  ffmpeg  %7.2f s  %9d bytes\n' "$ffmpeg_s" "$ffmpeg_size"
printf '  time ratio %.3f (aim <= 1.05), size difference %+.2f %% (aim within 3 %%)\n' "$ratio" "$size_diff"
