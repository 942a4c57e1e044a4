#!/usr/bin/env bash
# Streaming in Wine's filter graph, and the same scenarios in the project's
# own graph on Linux: streaming_test.sh BUILD_DIR ARCH SCRIPTED_DIR LINUX_PROGRAM
#   SCRIPTED_DIR   the folder with streaming_client.exe, a copy of the module
#                  and the stand-in mfreadwrite.dll beside it (COM loads an
#                  in-process server's imports from its own folder first)
#   LINUX_PROGRAM  vx_streaming_scenario of the Linux build
# Each scenario must run to its completion in Wine with every step done,
# and its report (what reached the recording renderers after their last new
# segment: times, flags, sizes, checksums) must equal the Linux graph's.
# Only what Wine's graph cannot deliver is left out of the comparison, in
# both reports alike (listed below with the reason).
set -uo pipefail
source "$(dirname "$0")/wine_env.sh" "$1" "$2"
scripted="$3"
linux_program="$4"

# scenario | sed expression applied to both reports | why
not_compared=(
  "rate|s/^\\(  segment [0-9-]* [0-9-]*\\) rate .*/\\1 rate (not compared)/|Wine's graph answers IMediaSeeking::SetRate with S_OK and applies nothing (a stub), so its new segments keep rate 1.0; the segments' rate is left out, their times and every sample are compared"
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
  masked_wine="$wine_report"
  masked_linux="$linux_report"
  for row in "${not_compared[@]}"; do
    [ "${row%%|*}" = "$name" ] || continue
    rest="${row#*|}"
    expression="${rest%%|*}"
    reason="${rest#*|}"
    masked_wine="$reports/$name.wine.compared.txt"
    masked_linux="$reports/$name.linux.compared.txt"
    sed "$expression" "$wine_report" >"$masked_wine"
    sed "$expression" "$linux_report" >"$masked_linux"
  done
  cmp -s "$masked_wine" "$masked_linux" || problems+=("the reports differ")

  # Seen once in many runs on a loaded machine: Wine's process dying of a
  # segmentation fault after the whole report was written. Not seen again
  # in over a thousand runs, idle and loaded; by then the module has been
  # unloaded by CoUninitialize with nothing of it left (its workers are
  # joined at Stop, every object of it counts in DllCanUnloadNow, and
  # threads, debug-string exceptions and thread exits after the unload run
  # clean). Said, not judged, while its cause is open.
  if [ "$client_status" -ne 0 ] && [ ${#problems[@]} -eq 0 ]; then
    echo "WARN $name: the client exited with $client_status after a complete report"
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    if [ -n "$reason" ]; then echo "PASS $name (not compared: $reason)"; else echo "PASS $name"; fi
  else
    echo "FAIL $name"
    printf '    %s\n' "${problems[@]}"
    failures=$((failures + 1))
  fi
  if [ ${#problems[@]} -ne 0 ]; then
    diff -u --label "Linux graph" --label "Wine's graph" "$masked_linux" "$masked_wine" |
      head -40 | sed 's/^/    /'
  fi
done

"${vx_wine[@]}" regsvr32 /s /u "$module_win"
wineserver -w
exit $((failures > 0))
