#!/usr/bin/env bash
# Registration through Wine's regsvr32 and Wine's own filter mapper, read
# back with Wine's reg: registration_test.sh BUILD_DIR ARCH MODULE
# Each case starts from an unregistered module and prints PASS or FAIL with
# what differed; the script fails when any case does.
set -uo pipefail
source "$(dirname "$0")/wine_env.sh" "$1" "$2"
module="$3"
module_win="$(vx_winpath "$module")"

clsid="{3AA3A577-B842-46DC-A554-EA2D630592FF}"
class_key="HKCR\\CLSID\\$clsid"
# Wine's filter mapper files a filter without a category under the
# DirectShow filters category (CLSID_LegacyAmFilterCategory).
instance_key="HKCR\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\$clsid"
name="Vexamo MFT Wrapper (SourceReader)"
# REGFILTER2 as the mapper stores it: version 2 of the record, merit
# 0x200000 (do not use), no pins, no reserved data.
filter_data="02000000000020000000000000000000"

failures=0
fail() {
  echo "  FAIL: $*"
  failures=$((failures + 1))
}

regsvr() { "${vx_wine[@]}" regsvr32 /s "$@" "$module_win" >/dev/null 2>&1; }
# The value's data as `reg query` prints it ("" when absent); "(Default)"
# names a key's default value.
value_of() {
  local key="$1" value="$2" out
  if [ "$value" = "(Default)" ]; then
    out="$("${vx_wine[@]}" reg query "$key" /ve 2>/dev/null)" || return 0
  else
    out="$("${vx_wine[@]}" reg query "$key" /v "$value" 2>/dev/null)" || return 0
  fi
  echo "$out" | tr -d '\r' | awk -v prefix="    $value    " '
    index($0, prefix) == 1 {
      rest = substr($0, length(prefix) + 1)
      sub(/^REG_[A-Z_]+    /, "", rest)
      print rest
      exit
    }'
}
key_exists() { "${vx_wine[@]}" reg query "$1" >/dev/null 2>&1; }
expect_value() {
  local key="$1" value="$2" want="$3" got
  got="$(value_of "$key" "$value")"
  [ "$got" = "$want" ] || fail "$key $value is '$got', expected '$want'"
}
expect_no_key() { key_exists "$1" && fail "$1 is still there"; }

expect_registered() {
  expect_value "$class_key" "(Default)" "$name"
  expect_value "$class_key\\InprocServer32" "(Default)" "$module_win"
  expect_value "$class_key\\InprocServer32" "ThreadingModel" "Both"
  expect_value "$instance_key" "CLSID" "$clsid"
  expect_value "$instance_key" "FriendlyName" "$name"
  expect_value "$instance_key" "FilterData" "$filter_data"
}
expect_unregistered() {
  expect_no_key "$class_key"
  expect_no_key "$instance_key"
}

case_register() {
  regsvr || fail "regsvr32 failed"
  expect_registered
}
case_register_twice() {
  regsvr || fail "first regsvr32 failed"
  regsvr || fail "second regsvr32 failed"
  expect_registered
  # One entry per filter: the second registration replaced the first.
  local instances
  instances="$("${vx_wine[@]}" reg query "HKCR\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance" 2>/dev/null |
    tr -d '\r' | grep -c "$clsid\$")"
  [ "$instances" = 1 ] || fail "$instances category entries for the class, expected 1"
}
case_unregister() {
  regsvr || fail "regsvr32 failed"
  regsvr /u || fail "regsvr32 /u failed"
  expect_unregistered
}
case_unregister_never_registered() {
  regsvr /u || fail "regsvr32 /u of a module never registered failed"
  expect_unregistered
}
case_unregister_removes_foreign_subkeys() {
  regsvr || fail "regsvr32 failed"
  "${vx_wine[@]}" reg add "$class_key\\Added\\Below" /v Note /d "written by another program" /f >/dev/null 2>&1 ||
    fail "could not add a subkey"
  key_exists "$class_key\\Added\\Below" || fail "the added subkey is missing"
  regsvr /u || fail "regsvr32 /u failed"
  expect_unregistered
}

for c in register register_twice unregister unregister_never_registered \
  unregister_removes_foreign_subkeys; do
  regsvr /u
  before=$failures
  "case_$c"
  if [ "$failures" -eq "$before" ]; then echo "PASS $c"; else echo "FAIL $c"; fi
done
regsvr /u
wineserver -w
exit $((failures > 0))
