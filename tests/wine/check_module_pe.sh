#!/usr/bin/env bash
# Checks the shape of a built Windows module with objdump and windres, as a
# loader and regsvr32 see it: check_module_pe.sh OBJDUMP WINDRES ARCH MODULE
#   ARCH  i686 or x86_64
# It must be a PE DLL of that architecture, export exactly the four COM
# server entry points by name, and import only DLLs that every Windows
# installation has (the compiler's run-times are linked in statically, so
# no libstdc++, libgcc or winpthread DLL may be named). Its version resource
# must carry the module's published version record. It must be stripped,
# with its debug information in a separate file that it links to.
set -euo pipefail
objdump="$1" windres="$2" arch="$3" module="$4"

case "$arch" in
  i686) want_format="pei-i386" want_magic="PE32" ;;
  x86_64) want_format="pei-x86-64" want_magic="PE32+" ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac

fail=0
headers="$("$objdump" -p "$module")"

format="$(echo "$headers" | sed -n 's/.*file format \(.*\)$/\1/p' | head -1)"
if [ "$format" != "$want_format" ]; then
  echo "FAIL: file format '$format', expected '$want_format'"; fail=1
fi
magic="$(echo "$headers" | sed -n 's/^Magic[[:space:]]*[0-9a-f]*[[:space:]]*(\(.*\))$/\1/p')"
if [ "$magic" != "$want_magic" ]; then
  echo "FAIL: optional header '$magic', expected '$want_magic'"; fail=1
fi
# The file header's characteristics list "DLL" for a library image.
if ! echo "$headers" | sed -n '/^Characteristics/,/^$/p' | grep -qx '[[:space:]]*DLL'; then
  echo "FAIL: the image is not marked as a DLL"; fail=1
fi

exports="$(echo "$headers" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort | tr '\n' ' ')"
want_exports="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer "
if [ "$exports" != "$want_exports" ]; then
  echo "FAIL: exports '$exports', expected '$want_exports'"; fail=1
fi

system_dlls="advapi32.dll kernel32.dll mfplat.dll mfreadwrite.dll msvcrt.dll ole32.dll oleaut32.dll propsys.dll user32.dll"
imports="$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' | tr 'A-Z' 'a-z' | sort -u)"
if [ -z "$imports" ]; then
  echo "FAIL: no import table found"; fail=1
fi
for dll in $imports; do
  case " $system_dlls " in
    *" $dll "*) ;;
    *) echo "FAIL: imports $dll, which is not a Windows system DLL"; fail=1 ;;
  esac
done

# The version record, value by value, as the resource compiler reads it back.
resource="$("$windres" -i "$module" -O rc | sed 's/^[[:space:]]*//')"
for line in \
  "FILEVERSION 1, 0, 0, 4310" \
  "PRODUCTVERSION 1, 0, 0, 4310" \
  'VALUE "CompanyName", "Vexamo"' \
  'VALUE "FileDescription", "Vexamo Media Foundation Source Reader wrapper"' \
  'VALUE "FileVersion", "1.0.0.4310"' \
  'VALUE "InternalName", "VXMFSourceReader.ax"' \
  'VALUE "OriginalFilename", "VXMFSourceReader.ax"' \
  'VALUE "ProductName", "Vexamo  MFSource Reader"' \
  'VALUE "ProductVersion", "1.0.0.4310"'; do
  if ! echo "$resource" | grep -qxF "$line"; then
    echo "FAIL: the version resource lacks: $line"; fail=1
  fi
done

# Stripped: no symbol table and no debug sections; those are in the
# separate debug file beside the module, which a .gnu_debuglink section
# names together with the debug file's CRC-32.
debug="$module.debug"
if ! "$objdump" -t "$module" | grep -qx 'no symbols'; then
  echo "FAIL: the module carries a symbol table"; fail=1
fi
sections="$("$objdump" -h "$module" | awk '$1 ~ /^[0-9]+$/ { print $2 }')"
if echo "$sections" | grep -q '^\.debug_'; then
  echo "FAIL: the module carries debug sections: $(echo $sections)"; fail=1
fi
if [ ! -s "$debug" ]; then
  echo "FAIL: no debug file $debug"; fail=1
else
  if ! "$objdump" -h "$debug" | awk '{ print $2 }' | grep -qx '\.debug_line'; then
    echo "FAIL: the debug file has no line tables"; fail=1
  fi
  if "$objdump" -t "$debug" | grep -qx 'no symbols'; then
    echo "FAIL: the debug file has no symbol table"; fail=1
  fi
  # The link's contents: the file name, padded with zeros to 4 bytes, then
  # the CRC-32 (little-endian) of the debug file, which gzip's trailer also
  # holds.
  link_hex="$("$objdump" -s -j .gnu_debuglink "$module" |
    awk '/^ [0-9a-f]+ / { for (i = 2; i <= 5; i++) printf "%s", $i }')"
  name_hex="$(printf '%s' "$(basename "$debug")" | od -An -v -tx1 | tr -d ' \n')"
  crc_hex="$(gzip -c "$debug" | tail -c8 | head -c4 | od -An -v -tx1 | tr -d ' \n')"
  padded="$name_hex"
  while [ $(((${#padded} / 2) % 4)) -ne 0 ] || [ ${#padded} -eq ${#name_hex} ]; do
    padded="${padded}00"
  done
  if [ "$link_hex" != "$padded$crc_hex" ]; then
    echo "FAIL: the debug link is '$link_hex', expected '$padded$crc_hex' (the debug file's name and CRC)"
    fail=1
  fi
fi

if [ "$fail" -eq 0 ]; then
  echo "$module: $format DLL; exports $exports; imports $(echo $imports)"
fi
exit "$fail"
