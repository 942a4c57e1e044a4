#!/usr/bin/env bash
# Creates the build tree's Wine prefix afresh (wineboot -i) and waits until
# Wine has written it out: wine_prefix.sh BUILD_DIR ARCH
set -euo pipefail
source "$(dirname "$0")/wine_env.sh" "$1" "$2"
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
wineboot -i >"$1/wineboot.log" 2>&1
wineserver -w
echo "Wine prefix ready: $WINEPREFIX ($WINEARCH, $(wine --version))"
