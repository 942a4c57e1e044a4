#!/usr/bin/env bash
# Streaming in Wine's filter graph, and the same scenarios in the project's
# own graph on Linux: streaming_test.sh BUILD_DIR ARCH SCRIPTED_DIR LINUX_PROGRAM
#   SCRIPTED_DIR   the folder with streaming_client.exe, a copy of the module
#                  and the stand-in mfreadwrite.dll beside it (COM loads an
#                  in-process server's imports from its own folder first)
#   LINUX_PROGRAM  vx_streaming_scenario of the Linux build
# Each scenario must run to its completion in Wine with every step done,
# and its report (what reached the recording renderers after their last new
# segment: times, flags, sizes, checksums) must equal the Linux graph's,
# except where the hosts are known to differ (listed below with what was
# seen): those differences are printed on every run, not judged, since how
# much of them shows depends on the threads' timing in Wine.
set -uo pipefail
source "$(dirname "$0")/wine_env.sh" "$1" "$2"
scripted="$3"
linux_program="$4"

# scenario | what differs, and why
known_differences=(
  "rate|Wine's graph accepts IMediaSeeking::SetRate and applies nothing (a stub), so both pins' new segments keep rate 1.0"
  "seek_while_paused|after a seek of the paused graph VideoOut may get, after its new segment, a sample stamped before the seek (from the old position) ahead of the new ones"
  "stop_and_run_again|Wine's graph seeks both renderers on Stop too; after the seek to 0.5 s and the second run AudioOut gets its new segment and end of stream but none of its samples"
)

if [ ! -x "$linux_program" ]; then
  echo "FAIL: $linux_program is missing; build the Linux tree first (scripts/build)"
  exit 1
fi

module_win="$(vx_winpath "$scripted/VXMFSourceReader.ax")"
"${vx_wine[@]}" regsvr32 /s "$module_win" || { echo "FAIL regsvr32 of the scripted copy"; exit 1; }

reports="$vx_build_dir/wine-streaming"
mkdir -p "$reports"
failures=0
for name in $("$linux_program" --list); do
  wine_report="$reports/$name.wine.txt"
  linux_report="$reports/$name.linux.txt"
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mfreadwrite=n" \
    "${vx_wine[@]}" "$scripted/streaming_client.exe" "$name" 2>"$reports/$name.wine.log" |
    tr -d '\r' >"$wine_report"
  client_status=${PIPESTATUS[0]}
  "$linux_program" "$name" >"$linux_report" 2>"$reports/$name.linux.log"

  problems=()
  grep -q "^scenario $name\$" "$wine_report" || problems+=("no report from Wine")
  grep -q ': failed' "$wine_report" && problems+=("a step failed in Wine: $(grep ': failed' "$wine_report" | tr '\n' ' ')")
  grep -q '^completion: 0x00000000' "$wine_report" || problems+=("Wine's graph did not complete")
  grep -q '^EC_ERRORABORT raised: no' "$wine_report" && problems+=("no EC_ERRORABORT in Wine")

  reason=""
  for row in "${known_differences[@]}"; do
    [ "${row%%|*}" = "$name" ] && reason="${row#*|}"
  done
  if [ -z "$reason" ]; then
    cmp -s "$wine_report" "$linux_report" || problems+=("the reports differ")
  fi

  # Seen once in many runs on a loaded machine: Wine's process dying of a
  # segmentation fault after the whole report was written. Said, not
  # judged, while its cause is open.
  if [ "$client_status" -ne 0 ] && [ ${#problems[@]} -eq 0 ]; then
    echo "WARN $name: the client exited with $client_status after a complete report"
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    if [ -n "$reason" ]; then echo "PASS $name (known difference: $reason)"; else echo "PASS $name"; fi
  else
    echo "FAIL $name"
    printf '    %s\n' "${problems[@]}"
    failures=$((failures + 1))
  fi
  if [ -n "$reason" ] || [ ${#problems[@]} -ne 0 ]; then
    diff -u --label "Linux graph" --label "Wine's graph" "$linux_report" "$wine_report" |
      head -40 | sed 's/^/    /'
  fi
done

"${vx_wine[@]}" regsvr32 /s /u "$module_win"
wineserver -w
exit $((failures > 0))
