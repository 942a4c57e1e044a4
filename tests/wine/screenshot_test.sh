#!/usr/bin/env bash
# A picture of the filter playing: screenshot_test.sh BUILD_DIR ARCH MODULE
# CLIENT. Under a virtual X display (Xvfb) and Wine's desktop on it, the
# client renders the video pin of a clip whose frames show their own
# number as a colour into Wine's video renderer, seeks to 2 s and pauses;
# the screen is captured (ImageMagick's import) and the video window's
# colour must be frame 50's. The picture stays in BUILD_DIR as
# wine-screenshot.png.
set -uo pipefail
source "$(dirname "$0")/wine_env.sh" "$1" "$2"
module="$3"
client="$4"
media="$vx_build_dir/wine-media"
shot="$vx_build_dir/wine-screenshot.png"
mkdir -p "$media"
rm -f "$shot"

# Frame N is one colour, from the three low bits of N % 8: red for bit 0,
# green for bit 1, blue for bit 2. Frame 50 (2 s at 25 frames a second) is
# green; its neighbours are red (49) and yellow (51). Raw 32-bit RGB, which
# Wine's reader hands on as it is, and Wine's video renderer takes.
clip="$media/frame_colours_rgb32.avi"
if [ ! -s "$clip" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i \
    "color=c=black:s=160x120:r=25:d=3,format=rgb24,geq=r='255*bitand(mod(N\,8)\,1)':g='255*bitand(mod(N\,8)\,2)/2':b='255*bitand(mod(N\,8)\,4)/4',format=bgra" \
    -c:v rawvideo -pix_fmt bgra "$clip" || { echo "FAIL ffmpeg"; exit 1; }
fi

# A display of our own; -displayfd names the first free one.
display_file="$vx_build_dir/xvfb-display"
rm -f "$display_file"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$display_file" 2>"$vx_build_dir/xvfb.log" &
xvfb=$!
for _ in $(seq 1 50); do [ -s "$display_file" ] && break; sleep 0.1; done
if [ ! -s "$display_file" ]; then
  echo "FAIL Xvfb did not start (see $vx_build_dir/xvfb.log)"
  kill "$xvfb" 2>/dev/null
  exit 1
fi
export DISPLAY=":$(cat "$display_file")"
cleanup() {
  wineserver -k 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
}
trap cleanup EXIT
# Wine's processes started before this test had no display.
wineserver -k 2>/dev/null
wineserver -w

"${vx_wine[@]}" regsvr32 /s "$(vx_winpath "$module")" || { echo "FAIL regsvr32"; exit 1; }
out="$vx_build_dir/wine-screenshot.log"
# The client runs on a Wine desktop (a window on the display) of its own.
"${vx_wine[@]}" explorer /desktop=vx,640x480 "$(vx_winpath "$client")" show \
  "$(vx_winpath "$clip")" 2.0 12000 >"$out" 2>&1 &
shower=$!
for _ in $(seq 1 200); do grep -q '^showing' "$out" 2>/dev/null && break; sleep 0.1; done

# The renderer paints its window (at the desktop's corner, the clip's
# 160x120 at least) a moment after the graph has paused: capture until the
# window's average colour stops being the desktop's.
colour=""
for _ in $(seq 1 20); do
  sleep 0.5
  import -window root "$shot" 2>/dev/null || continue
  colour="$(ffmpeg -v error -i "$shot" -vf "crop=160:120:0:0,scale=1:1:flags=area" \
    -f rawvideo -pix_fmt rgb24 - | od -An -tu1 | tr -s ' ' | sed 's/^ //')"
  # The desktop's own colour is a steady blue-grey: anything else is the video.
  read -r r g b <<<"$colour"
  if [ -n "${b:-}" ] && ! { [ "$r" -lt 80 ] && [ "$b" -gt 100 ] && [ "$g" -gt 80 ] && [ "$g" -lt 130 ]; }; then
    break
  fi
done
wait "$shower"
tr -d '\r' <"$out" | grep -E '^(ok|FAIL)' | sed 's/^/    /'
failures=0
grep -q '^FAIL' <(tr -d '\r' <"$out") && failures=1
read -r r g b <<<"$colour"
if [ -n "${b:-}" ] && [ "$r" -lt 48 ] && [ "$g" -gt 200 ] && [ "$b" -lt 48 ]; then
  echo "PASS the window shows frame 50 (green: rgb $r $g $b); picture: $shot"
else
  echo "FAIL the window shows rgb '${colour}', not frame 50's green; picture: $shot"
  failures=$((failures + 1))
fi
"${vx_wine[@]}" regsvr32 /s /u "$(vx_winpath "$module")"
exit $((failures > 0))
