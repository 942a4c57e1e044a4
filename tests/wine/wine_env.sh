# Sourced by the Wine tests: one Wine prefix per build tree, of the build's
# architecture, with no display and nothing to download (Mono and Gecko are
# turned off; there is no network). wine_env.sh BUILD_DIR ARCH
vx_build_dir="$(cd "$1" && pwd)"
vx_arch="$2"
export WINEPREFIX="$vx_build_dir/wine-prefix"
# A 64-bit prefix runs its programs (regsvr32, reg, the tests' clients)
# with the 64-bit loader, so they see the 64-bit registry view the 64-bit
# module registers in; `wine` would start 32-bit reg and read Wow6432Node.
if [ "$vx_arch" = i686 ]; then
  export WINEARCH=win32
  vx_wine=(wine)
else
  export WINEARCH=win64
  vx_wine=(/usr/lib/wine/wine64)
fi
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
unset DISPLAY WAYLAND_DISPLAY

# The Windows path of a host file (Z: maps the host's root).
vx_winpath() { winepath -w "$1" 2>/dev/null; }
# vx_make_media OPTIONS FILE: makes FILE with ffmpeg OPTIONS (split as
# written) unless a test made it before.
vx_make_media() {
  [ -s "$2" ] && return 0
  # shellcheck disable=SC2086  # the options are split as written
  ffmpeg -nostdin -v error -y $1 "$2"
}
