#!/usr/bin/env bash
# The filter in Wine's filter graph, loading real files through Wine's Media
# Foundation source reader: filter_graph_test.sh BUILD_DIR ARCH MODULE CLIENT
# The media are made here with ffmpeg, and ffprobe gives each one's
# duration; the client (filter_host_client.cpp) checks what the filter
# shows of each file. Every case prints PASS or FAIL; the script fails when
# any case does.
set -uo pipefail
source "$(dirname "$0")/wine_env.sh" "$1" "$2"
module="$3"
client="$4"
media="$vx_build_dir/wine-media"
mkdir -p "$media"

# name | ffmpeg inputs and options | expected pins
fixtures=(
  "h264_aac.mp4|-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest|VideoOut,AudioOut"
  "video_only.mp4|-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p|VideoOut"
  "audio_only.m4a|-f lavfi -i sine=frequency=440:duration=2 -c:a aac|AudioOut"
  "pcm.wav|-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:a pcm_s16le|AudioOut"
  "mpeg4_aac.mkv|-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 -c:v mpeg4 -c:a aac -shortest|VideoOut,AudioOut"
)
# Wine's reader and ffprobe read the container's duration each its own way
# (gstreamer's demuxers against libavformat's); they agree to within this.
tolerance=1000000  # 0.1 s

failures=0
run_case() {
  local label="$1"
  shift
  local out
  out="$("${vx_wine[@]}" "$client" "$@" 2>&1 | tr -d '\r')"
  local rc=$?
  if [ "$rc" -eq 0 ] && ! echo "$out" | grep -q '^FAIL'; then
    echo "PASS $label"
  else
    echo "FAIL $label"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

"${vx_wine[@]}" regsvr32 /s "$(vx_winpath "$module")" || { echo "FAIL regsvr32"; exit 1; }

for row in "${fixtures[@]}"; do
  IFS='|' read -r name args pins <<<"$row"
  file="$media/$name"
  vx_make_media "$args" "$file" || { echo "FAIL $name: ffmpeg"; failures=$((failures + 1)); continue; }
  seconds="$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$file")"
  duration="$(awk -v s="$seconds" 'BEGIN { printf "%.0f", s * 10000000 }')"
  run_case "load $name" load "$(vx_winpath "$file")" "$pins" "$duration" "$tolerance"
done

# Files the reader cannot open: Load passes the reader's failure on as it
# stands. Wine's reader names a missing file (ERROR_FILE_NOT_FOUND) but
# answers a file it cannot parse with E_FAIL, not with a Media Foundation
# code that says why.
echo "this is not a media file" >"$media/not_media.txt"
run_case "load-fails missing file" load-fails "$(vx_winpath "$media")\\missing.mp4" 80070002
run_case "load-fails not media" load-fails "$(vx_winpath "$media/not_media.txt")" 80004005

run_case "unloads" unloads
VX_COINIT_MULTITHREADED=1 run_case "load h264_aac.mp4 in the multithreaded apartment" \
  load "$(vx_winpath "$media/h264_aac.mp4")" VideoOut,AudioOut \
  "$(awk -v s="$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$media/h264_aac.mp4")" 'BEGIN { printf "%.0f", s * 10000000 }')" "$tolerance"

# A module registered from a folder whose name the ANSI code page cannot
# spell (C:\ビデオ\; in the C.UTF-8 locale Wine's ANSI code page is 1252,
# while it names Unix files in UTF-8): the registered path must still name
# it, so that COM can load it. regsvr32 runs in that folder, so that no
# command line carries the name.
"${vx_wine[@]}" regsvr32 /s /u "$(vx_winpath "$module")"
video_dir="$WINEPREFIX/drive_c/ビデオ"
mkdir -p "$video_dir"
cp "$module" "$video_dir/VXMFSourceReader.ax"
if (cd "$video_dir" && LC_ALL=C.UTF-8 "${vx_wine[@]}" regsvr32 /s VXMFSourceReader.ax); then
  LC_ALL=C.UTF-8 run_case 'created from C:\ビデオ\' unloads
  (cd "$video_dir" && LC_ALL=C.UTF-8 "${vx_wine[@]}" regsvr32 /s /u VXMFSourceReader.ax)
else
  echo 'FAIL regsvr32 in C:\ビデオ\'
  failures=$((failures + 1))
fi
rm -rf "$video_dir"
wineserver -w
exit $((failures > 0))
