#!/usr/bin/env bash
# Runs a Win32 program under Wine in the build's own 32-bit headless prefix.
# KIV_WINEPREFIX names the prefix; it defaults to wineprefix/ beside the current build.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${KIV_WINEPREFIX:=${PWD}/wineprefix}"
"$here/wine-prefix.sh" "$KIV_WINEPREFIX" >/dev/null
export WINEPREFIX="$KIV_WINEPREFIX" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Start the prefix's wine server here, detached from our output: a server that the program
# itself started would inherit its stdout and stderr, and whoever reads them (ctest) would wait
# for the server to end. Starting it when one runs already is harmless.
wineserver -p10 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
