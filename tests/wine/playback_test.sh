#!/usr/bin/env bash
# The filter plays real files in Wine's filter graph through Wine's own
# Media Foundation source reader (no stand-in): playback_test.sh BUILD_DIR
# ARCH MODULE CLIENT. For each clip, ffprobe gives the oracle (the
# duration, every video frame's time, the audio's length in samples) and
# the client (playback_client.cpp) checks what Wine's reader gives by
# itself, then what the filter delivers through Wine's Sample Grabber into
# Wine's Null Renderer: the whole file, from a seek to 2 s, and again after
# Stop; then the graph renders the audio pin by itself. Every case prints
# PASS or FAIL; the script fails when any case does.
set -uo pipefail
source "$(dirname "$0")/wine_env.sh" "$1" "$2"
module="$3"
client="$4"
media="$vx_build_dir/wine-media"
mkdir -p "$media"

video="-f lavfi -i testsrc=size=320x240:rate=25:duration=3"
audio="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3"
# name | ffmpeg inputs and options | audio samples Wine's reader is known
# to lose of it (measured with Wine 8; the test names each such loss)
fixtures=(
  # Wine's AAC decoding ends 203 samples (4.6 ms) short of the stream's
  # length, which the MP4's edit list gives, and 767 samples (17 ms) before
  # the end of the Matroska file's last packet.
  "play_h264_aac.mp4|$video $audio -c:v libx264 -pix_fmt yuv420p -c:a aac|203"
  "play_mpeg4_mp3.avi|$video $audio -c:v mpeg4 -g 12 -c:a libmp3lame|0"
  "play_mpeg4_aac.mkv|$video $audio -c:v mpeg4 -g 12 -c:a aac|767"
)

failures=0
# Wine 8's media source, released by its source reader, now and then
# crashes in its own Shutdown (about one release in twenty here, after
# GStreamer's "gst_element_set_state: assertion 'GST_IS_ELEMENT
# (element)' failed"): the top of the backtrace is that and nothing of ours.
wine_media_source_crash() {
  echo "$1" | grep -A2 '^Backtrace:' | grep -q 'IMFMediaEventQueue_Shutdown.* in winegstreamer' &&
    echo "$1" | grep -A6 '^Backtrace:' | grep -q 'media_source_Shutdown.* in winegstreamer' &&
    echo "$1" | grep -A8 '^Backtrace:' | grep -q 'src_reader_Release.* in mfreadwrite'
}
run_case() {
  local label="$1"
  shift
  local out rc
  out="$("${vx_wine[@]}" "$client" "$@" 2>&1 | tr -d '\r')"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -eq 0 ] && ! echo "$out" | grep -q '^FAIL'; then
    echo "PASS $label"
    echo "$out" | grep '^ *note:' | sed 's/^ */    /'
  elif ! echo "$out" | grep -q '^FAIL' && wine_media_source_crash "$out"; then
    # Every check passed; only the final Release, inside Wine's code, did
    # not return (docs/wine.md). Named, so that it is not taken for ours.
    echo "PASS $label (all checks; then Wine's media source crashed in its own Shutdown as the filter released the reader)"
  else
    echo "FAIL $label (the client exited $rc)"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

# The oracle file the client reads (see playback_client.cpp).
write_oracle() {
  local file="$1" missing="$2"
  ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$file" |
    awk '{ printf "duration %.0f\n", $1 * 10000000 }'
  ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time -of csv=p=0 \
    "$file" | sort -g | awk -F, '{ printf "frame %.0f %.0f\n", $1 * 10000000, $2 * 10000000 }'
  ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 "$file" |
    awk -F/ '{ u = 10000000 * $1 / $2; printf "time-unit %d\n", u < 1 ? 1 : u }'
  # The audio's length: the stream's duration where the container gives
  # one (an MP4's edit list trims it), else where its last packet ends.
  local rate stream_duration
  rate="$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$file")"
  [ -n "$rate" ] || return 0
  stream_duration="$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$file")"
  if [ -z "$stream_duration" ] || [ "$stream_duration" = N/A ]; then
    stream_duration="$(ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time \
      -of csv=p=0 "$file" | awk -F, '{ end = $1 + $2 } END { print end }')"
  fi
  awk -v r="$rate" -v d="$stream_duration" 'BEGIN { printf "audio %d %.0f\n", r, d * r }'
  echo "wine-audio-missing $missing"
}

"${vx_wine[@]}" regsvr32 /s "$(vx_winpath "$module")" || { echo "FAIL regsvr32"; exit 1; }

for row in "${fixtures[@]}"; do
  IFS='|' read -r name args missing <<<"$row"
  file="$media/$name"
  vx_make_media "$args" "$file" || { echo "FAIL $name: ffmpeg"; failures=$((failures + 1)); continue; }
  write_oracle "$file" "$missing" >"$file.oracle"
  run_case "play $name" play "$(vx_winpath "$file")" "$(vx_winpath "$file.oracle")"
done

# The graph renders the audio pin into Wine's DirectSound renderer, its
# sound going to ALSA's null device (the test machine has no sound card).
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$vx_build_dir/null-sound.conf"
ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$vx_build_dir/null-sound.conf" \
  run_case "render the audio of play_mpeg4_mp3.avi" render-audio \
  "$(vx_winpath "$media/play_mpeg4_mp3.avi")"

"${vx_wine[@]}" regsvr32 /s /u "$(vx_winpath "$module")"
wineserver -w
exit $((failures > 0))
