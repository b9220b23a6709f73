#!/usr/bin/env bash
# Prepares a 32-bit Wine prefix with the null graphics driver, so hidden windows, timers and
# message loops work without a display. Idempotent; concurrent callers wait for one another.
set -eu
prefix=$1
mkdir -p "$(dirname "$prefix")"
[ -f "$prefix/.kiv-ready" ] && exit 0
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.kiv-ready" ] && exit 0
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Detached (wine-detached.sh): the server that wineboot starts must not hold our lock or output.
here=$(cd "$(dirname "$0")" && pwd)
"$here/wine-detached.sh" wineboot -i
"$here/wine-detached.sh" wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
wineserver -w
touch "$prefix/.kiv-ready"
