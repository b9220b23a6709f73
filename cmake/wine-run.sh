#!/usr/bin/env bash
# Runs a Win32 program under Wine in the build's own 32-bit headless prefix.
# KIV_WINEPREFIX names the prefix; it defaults to wineprefix/ beside the current build.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${KIV_WINEPREFIX:=${PWD}/wineprefix}"
"$here/wine-prefix.sh" "$KIV_WINEPREFIX" >/dev/null
export WINEPREFIX="$KIV_WINEPREFIX" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
