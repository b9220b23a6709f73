#!/usr/bin/env bash
# Runs a Win32 program under Wine in the build's own 32-bit headless prefix.
# KIV_WINEPREFIX names the prefix; it defaults to wineprefix/ beside the current build.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${KIV_WINEPREFIX:=${PWD}/wineprefix}"
"$here/wine-prefix.sh" "$KIV_WINEPREFIX" >/dev/null
export WINEPREFIX="$KIV_WINEPREFIX" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Start the prefix's wine server here, detached from our output, and keep it for five minutes
# after its last client: a server that a test program started itself would inherit the
# program's stdout and stderr, and whoever reads them (ctest) would wait for the server to end.
# A server that is already running is kept; this call then does nothing.
wineserver -p300 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
