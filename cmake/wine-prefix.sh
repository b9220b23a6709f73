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
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
touch "$prefix/.kiv-ready"
