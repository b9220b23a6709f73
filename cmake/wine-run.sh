#!/usr/bin/env bash
# Runs a Win32 program under Wine in the build's own 32-bit headless prefix.
# KIV_WINEPREFIX names the prefix; it defaults to wineprefix/ beside the current build.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${KIV_WINEPREFIX:=${PWD}/wineprefix}"
"$here/wine-prefix.sh" "$KIV_WINEPREFIX" >/dev/null
export WINEPREFIX="$KIV_WINEPREFIX" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's wine server and its system processes (services, devices, the desktop) are
# started here, detached from our descriptors (wine-detached.sh). Started by the program
# itself, they would inherit its output and outlive it, and whoever reads that output (ctest,
# a pipe to tee) would wait for them. The server stays five minutes after its last client;
# when all is up already this costs one short wine start. The lock keeps concurrent runs from
# racing to be the first client.
(
  flock 8
  "$here/wine-detached.sh" wineserver -p300 || true
  "$here/wine-detached.sh" wine cmd.exe /c exit || true
) 8>"$KIV_WINEPREFIX.session.lock"
exec wine "$@"
