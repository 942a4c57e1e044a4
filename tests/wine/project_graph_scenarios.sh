#!/usr/bin/env bash
# The streaming scenarios in the project's own graph, on their own (the
# Wine test compares them with Wine's): every step done, the graph
# completes, a failing stream raises EC_ERRORABORT, a second run ends at
# every renderer, and every pin recorded ends its stream.
# project_graph_scenarios.sh PROGRAM
set -uo pipefail
program="$1"
failures=0
for name in $("$program" --list); do
  report="$("$program" "$name" 2>&1)"
  status=$?
  problems=()
  [ "$status" -eq 0 ] || problems+=("exit status $status")
  echo "$report" | grep -q ': failed' && problems+=("$(echo "$report" | grep ': failed' | tr '\n' ' ')")
  echo "$report" | grep -q '^completion: 0x00000000' || problems+=("the graph did not complete")
  echo "$report" | grep -q '^EC_ERRORABORT raised: no' && problems+=("no EC_ERRORABORT")
  echo "$report" | grep -q '^renderers ended again: no' && problems+=("a renderer did not end its second run")
  pins=$(echo "$report" | grep -c '^pin ')
  ends=$(echo "$report" | grep -c '^  end of stream$')
  [ "$pins" -gt 0 ] && [ "$pins" -eq "$ends" ] || problems+=("$ends ends of stream for $pins pins")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS $name"
  else
    echo "FAIL $name"
    printf '    %s\n' "${problems[@]}"
    echo "$report" | sed 's/^/    /' | head -40
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
