#!/usr/bin/env bash
# The package an operator gets, on its own: scripts/dist.sh makes the zip from this build;
# the zip is unpacked into an empty folder; in a Wine prefix made afresh for this test, each
# DLL loads from that folder (zel.dll with the simulated zel32.dll put beside it), import
# libraries made from the shipped module definitions link a host that runs, and the try
# folder's batch files start the console: with the telnet driver in a plain prefix (no display,
# no graphics driver), then, with the null graphics driver that README.txt names, over the
# package's node library on a scripted AGW engine and on a scripted KISS TNC, on TCP and on a COM
# port mapped as README.txt says. A package with a file missing is refused.
# Usage: dist_package.sh ROOT BUILD_DIR
set -uo pipefail
root=$1
build=$2
work=$(mktemp -d)
prefix="$work/prefix"
standin_pid=
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
  [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

# start_standin LOG SCRIPT ARGS...: runs a scripted engine or TNC of tests/win32/dist until
# stop_standin, once it says it is listening.
start_standin() {
  local log=$1 script=$2
  shift 2
  python3 "$root/tests/win32/dist/$script" "$@" >"$log" 2>&1 &
  standin_pid=$!
  for _ in $(seq 50); do grep -q listening "$log" && break; sleep 0.1; done
}
stop_standin() {
  kill "$standin_pid" 2>/dev/null
  wait "$standin_pid" 2>/dev/null
  standin_pid=
}

# console_run BAT NAME UNTIL SEND_ON SEND ARGS...: runs the try folder's BAT with ARGS into
# $work/NAME.log, types SEND once SEND_ON shows (none when SEND_ON is empty), waits for UNTIL
# in the console's output (or the console's end), then quits; the console's exit status.
console_run() {
  local bat=$1 name=$2 until=$3 send_on=$4 send=$5
  shift 5
  rm -f "$work/$name-input"
  mkfifo "$work/$name-input"
  (cd "$folder/try" && timeout 120 "$root/cmake/wine-run.sh" cmd.exe /c "$bat" "$@" <"$work/$name-input" \
    >"$work/$name.log" 2>&1) &
  local console=$! sent=0
  exec 3>"$work/$name-input"
  for _ in $(seq 600); do
    if [ -n "$send_on" ] && [ $sent = 0 ] && grep -q "$send_on" "$work/$name.log"; then
      echo "$send" >&3
      sent=1
    fi
    grep -q "$until" "$work/$name.log" && break
    kill -0 $console 2>/dev/null || break
    sleep 0.1
  done
  echo quit >&3
  exec 3>&-
  wait $console
}

if ! bash "$root/scripts/dist.sh" --no-build --build-dir "$build" --out "$work/out" >"$work/dist.log" 2>&1; then
  cat "$work/dist.log"
  fail "dist.sh made no package"
  exit 1
fi
zip=$(ls "$work"/out/kiv-drivers-*.zip)
mkdir "$work/unpacked"
python3 -m zipfile -e "$zip" "$work/unpacked"
folder=$(ls -d "$work"/unpacked/kiv-drivers-*)
[ "$(basename "$folder")" = "$(basename "$zip" .zip)" ] && ok "the zip holds one folder, named as the zip" ||
  fail "the zip's folder $(basename "$folder") is not named as the zip"

for f in ipgate.dll zel.dll generic.dll ipgate.def zel.def generic.def kivdrv.h README.txt \
  ipgate.dll.debug zel.dll.debug generic.dll.debug try/kivconsole.exe try/users.example try/try-telnet.bat try/try-agw.bat \
  try/try-kiss.bat \
  agw/zel32.dll agw/zel32.ini.example agw/zel32-station.ini.example examples/minimal_host.exe examples/minimal_host.c; do
  [ -f "$folder/$f" ] || fail "the package has no $f"
done
for f in README.txt try/try-telnet.bat try/try-agw.bat try/try-kiss.bat; do
  lines=$(grep -c . "$folder/$f")
  crlf=$(grep -c $'\r$' "$folder/$f")
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] && ok "$f has CR LF line ends" || fail "$f: $crlf of $lines lines end in CR LF"
done
for f in ipgate.dll zel.dll generic.dll agw/zel32.dll try/kivconsole.exe examples/minimal_host.exe; do
  sections=$(i686-w64-mingw32-objdump -h "$folder/$f")
  if grep -q '\.debug_' <<<"$sections" || ! grep -q '\.gnu_debuglink' <<<"$sections"; then
    fail "$f is not stripped with a link to its debugging information"
  elif strings -a "$folder/$f" | grep -q "$root"; then
    fail "$f holds paths of the build tree"
  else
    ok "$f stripped, its debugging information beside it"
  fi
done

# A clean prefix as an operator has one on a machine without a display: made by wineboot alone,
# without the null graphics driver of the build's prefixes. The DLLs load from the unpacked folder.
export KIV_WINEPREFIX="$prefix"
unset DISPLAY WAYLAND_DISPLAY
(export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$root/cmake/wine-detached.sh" wineboot -i && wineserver -w) && touch "$prefix/.kiv-ready"
cp "$build/bin/zel32.dll" "$folder/"
winfolder=$(WINEPREFIX="$prefix" "$root/cmake/wine-run.sh" winepath -w "$folder" 2>/dev/null | tr -d '\r')
if "$root/cmake/wine-run.sh" "$build/bin/dist_load_check.exe" "$winfolder" >"$work/load.log" 2>&1; then
  ok "each DLL loads from the unpacked folder of a clean prefix, with its exports and version fields"
else
  cat "$work/load.log"
  fail "a DLL did not load from the unpacked folder"
fi
rm -f "$folder/zel32.dll" # the operator's package has none there

# A host made with import libraries from the shipped module definitions runs beside the DLLs.
cat >"$work/import_host.c" <<'C'
#include <stdio.h>
#include "kivdrv.h"
int main(void) {
    /* No port is open: the driver answers 0. svc_main is only linked, not run. */
    int32_t port = 1;
    int r = StatKivDriver(1, KIV_STAT_VERSION, 0, 0, 0) + ReadKivDriver(&port, 0, 0, 0, 0, 0);
    printf("answers %d, svc_main at %p\n", r, (void*)&svc_main);
    return r == 0 ? 0 : 1;
}
C
linked=1
for lib in ipgate generic; do
  i686-w64-mingw32-dlltool -k -d "$folder/$lib.def" -l "$work/lib$lib.a" || linked=0
done
if [ $linked = 1 ] && i686-w64-mingw32-gcc -I"$folder" -o "$folder/import_host.exe" "$work/import_host.c" \
  -L"$work" -lipgate -lgeneric 2>"$work/link.log" &&
  "$root/cmake/wine-run.sh" "$folder/import_host.exe" >"$work/import.log" 2>&1; then
  ok "import libraries from the shipped .def files link a host that runs"
else
  cat "$work/link.log" "$work/import.log" 2>/dev/null
  fail "the shipped .def files do not make working import libraries"
fi
rm -f "$folder/import_host.exe"

# README.txt's command builds the shipped example from the package alone, without a warning.
command=$(grep -m1 '^  gcc ' "$folder/README.txt" | tr -d '\r' | sed -e 's/^  gcc /i686-w64-mingw32-gcc /' -e 's|\\|/|g')
rm -f "$folder/examples/minimal_host.exe"
if [ -n "$command" ] && (cd "$folder" && $command) >"$work/example-build.log" 2>&1 && [ ! -s "$work/example-build.log" ] &&
  [ -f "$folder/examples/minimal_host.exe" ]; then
  ok "README.txt's command builds examples/minimal_host.c: $command"
else
  cat "$work/example-build.log"
  fail "README.txt's command does not build the example: ${command:-no command found}"
fi
# and its run line starts it on the package's driver and example users file (on a free port).
run_line=$(grep -m1 '^  examples.minimal_host.exe ' "$folder/README.txt" | tr -d '\r')
read -r exe _ _ users_file <<<"$run_line"
(cd "$folder" && timeout 60 "$root/cmake/wine-run.sh" "$exe" ipgate.dll "$(python3 "$root/tests/support/ports.py")" \
  "$users_file" </dev/null >"$work/example-run.log" 2>&1)
if grep -q "port 1 open" "$work/example-run.log" && grep -q "driver unloaded" "$work/example-run.log"; then
  ok "README.txt's run line starts the example: $run_line"
else
  cat "$work/example-run.log"
  fail "README.txt's run line does not start the example: $run_line"
fi

# The try folder: the batch file starts the console with the telnet driver of the package.
port=$(python3 "$root/tests/support/ports.py")
(cd "$folder/try" && timeout 60 "$root/cmake/wine-run.sh" cmd.exe /c try-telnet.bat --tcp-port "$port" \
  </dev/null >"$work/try.log" 2>&1)
if grep -q "port 1 open: .*ipgate.dll, tcp port $port" "$work/try.log" && grep -q "end of input" "$work/try.log"; then
  ok "try-telnet.bat starts the console with the package's ipgate.dll"
else
  cat "$work/try.log"
  fail "try-telnet.bat did not start the console"
fi

# Without a display the node driver cannot make its hidden window: the console says where to look.
(cd "$folder/try" && timeout 60 "$root/cmake/wine-run.sh" cmd.exe /c try-agw.bat --callsign n0abc --agw 127.0.0.1:1 \
  --agw-folder plain </dev/null >"$work/plain-zel.log" 2>&1)
rc=$?
rm -rf "$folder/try/plain"
if [ $rc = 4 ] && grep -q 'README.txt, "Trying a driver first"' "$work/plain-zel.log"; then
  ok "the node driver in a plain prefix: the console points to README.txt (exit 4)"
else
  cat "$work/plain-zel.log"
  fail "the node driver in a plain prefix: exit $rc without the pointer to README.txt"
fi
# README.txt's line for Wine without a display, run as it stands; the server starts again with it.
wine_line=$(grep -m1 '^  wine reg add ' "$folder/README.txt" | tr -d '\r')
if [ -n "$wine_line" ] && (export WINEPREFIX="$prefix" WINEDEBUG=-all; eval "$wine_line" >/dev/null 2>&1 && wineserver -k); then
  ok "README.txt's line for Wine without a display runs: $wine_line"
else
  fail "README.txt has no line for Wine without a display that runs: ${wine_line:-none found}"
fi

# try-agw.bat: nobody goes on air as N0CALL, and nothing is made before the callsign is given.
(cd "$folder/try" && timeout 60 "$root/cmake/wine-run.sh" cmd.exe /c try-agw.bat </dev/null >"$work/agw-refused.log" 2>&1)
rc=$?
if [ $rc = 2 ] && grep -q "option --agw needs --callsign" "$work/agw-refused.log" && ! ls -d "$folder"/try/agw-* >/dev/null 2>&1; then
  ok "try-agw.bat without --callsign is refused: $(grep -m1 . "$work/agw-refused.log" | tr -d '\r')"
else
  cat "$work/agw-refused.log"
  fail "try-agw.bat without --callsign: exit $rc"
fi

# try-agw.bat with a callsign, on a scripted engine: the console finds ..\zel.dll and
# ..\agw\zel32.dll, the library reaches the engine and registers the call, and the console shows
# the engine going up and, when the engine closes the link, down.
engine=$(python3 "$root/tests/support/ports.py")
start_standin "$work/engine.log" agw_standin.py "$engine"
console_run try-agw.bat agw "node library: engine connection lost" "" "" --callsign n0abc --agw "127.0.0.1:$engine"
rc=$?
stop_standin
copies="$folder/try/agw-$engine"
if [ $rc = 0 ] && grep -q "port 1 open: .*agw-$engine.zel.dll" "$work/agw.log" && [ -f "$copies/zel.dll" ] &&
  cmp -s "$copies/zel32.dll" "$folder/agw/zel32.dll"; then
  ok "try-agw.bat finds ..\\zel.dll and ..\\agw\\zel32.dll and opens the port over them"
else
  cat "$work/agw.log"
  fail "try-agw.bat did not start the console over the package's AGW node library (exit $rc)"
fi
if grep -q "registered N0ABC" "$work/engine.log" &&
  grep -q "node library: engine connected: 127.0.0.1:$engine" "$work/agw.log" &&
  grep -q "node library: engine connection lost" "$work/agw.log"; then
  ok "the console shows the engine going up and down: $(grep -c 'node library: engine' "$work/agw.log") lines"
else
  cat "$work/engine.log" "$work/agw.log"
  fail "the engine's connection was not shown going up and down"
fi

# try-kiss.bat: on a scripted TNC's KISS port over TCP the library runs our own link layer: the
# console shows the library's first line with one prefix, the station heard on the monitor, and
# the TNC going away; the stand-in hears the callsign answer a connect.
# kiss_run NAME UNTIL ARGS...: runs try-kiss.bat with ARGS, sends "ui" once the TNC is reached,
# waits for UNTIL in the console's output, then quits.
kiss_run() {
  local name=$1 until=$2
  shift 2
  console_run try-kiss.bat "$name" "$until" "node library: KISS TNC .* connected" "ui N0ABC>TEST hello" "$@"
}
tnc=$(python3 "$root/tests/support/ports.py")
start_standin "$work/tnc.log" kiss_standin.py N0ABC tcp "$tnc"
kiss_run kiss-tcp "node library: TNC connection lost" --callsign n0abc --kiss "127.0.0.1:$tnc"
rc=$?
stop_standin
if [ $rc = 0 ] && grep -q "port 1 open: .*kiss-$tnc.zel.dll" "$work/kiss-tcp.log" &&
  grep -q "^; Written by kivconsole" "$folder/try/kiss-$tnc/zel32.ini" &&
  grep -q "kind = kiss-tcp" "$folder/try/kiss-$tnc/zel32.ini" &&
  grep -q "node library: KISS TNC 127.0.0.1:$tnc, callsigns N0ABC" "$work/kiss-tcp.log" &&
  ! grep -q "node library: node library" "$work/kiss-tcp.log"; then
  ok "try-kiss.bat opens the port over the package's node library on a KISS TNC, the prefix once"
else
  cat "$work/kiss-tcp.log"
  fail "try-kiss.bat did not start the console on the KISS TNC (exit $rc)"
fi
if grep -q "MONITOR fm N0TST to BEACON .*hello from the TNC" "$work/kiss-tcp.log" && grep -q "UA from N0ABC" "$work/tnc.log" &&
  grep -q "node library: TNC connection lost" "$work/kiss-tcp.log"; then
  ok "over KISS: the station heard, the callsign answers a connect, the TNC's loss shown"
else
  cat "$work/tnc.log" "$work/kiss-tcp.log"
  fail "over KISS the monitor, the answer to a connect or the TNC's loss was missing"
fi

# try-kiss.bat --kiss COM9, mapped to a pseudo-terminal as README.txt says, over a zel32.ini that
# the operator wrote in the console's folder: used as it is, never overwritten, its log followed.
mkdir -p "$folder/try/kiss-COM9"
printf '[engine]\r\nkind = kiss-serial\r\ndevice = COM9\r\n[node]\r\ncallsigns = N0ABC\r\n[log]\r\nfile = mine.log\r\n' \
  >"$folder/try/kiss-COM9/zel32.ini"
cp "$folder/try/kiss-COM9/zel32.ini" "$work/operators.ini"
start_standin "$work/tnc-serial.log" kiss_standin.py N0ABC pty "$prefix/dosdevices/com9"
kiss_run kiss-serial "MONITOR fm N0TST" --callsign n0abc --kiss com9
rc=$?
stop_standin
if [ $rc = 0 ] && grep -q "MONITOR fm N0TST to BEACON .*hello from the TNC" "$work/kiss-serial.log" &&
  grep -q "over your own zel32.ini there, used as it is" "$work/kiss-serial.log" &&
  grep -q "node library log .*kiss-COM9.mine.log" "$work/kiss-serial.log" &&
  cmp -s "$work/operators.ini" "$folder/try/kiss-COM9/zel32.ini"; then
  ok "try-kiss.bat --kiss com9 on a mapped COM port, over the operator's own zel32.ini, left as it was"
else
  cat "$work/tnc-serial.log" "$work/kiss-serial.log"
  fail "try-kiss.bat on a COM port over the operator's zel32.ini (exit $rc)"
fi

# Anything missing stops the script, and no zip is made.
mkdir -p "$work/partial/bin"
cp "$build"/bin/ipgate.dll "$build"/bin/zel.dll "$build"/bin/kivconsole.exe "$work/partial/bin/"
cp -r "$build/host-def" "$work/partial/"
if bash "$root/scripts/dist.sh" --no-build --build-dir "$work/partial" --out "$work/out2" >"$work/partial.log" 2>&1; then
  fail "dist.sh made a package without generic.dll"
elif ! grep -q "missing .*generic.dll" "$work/partial.log" || ls "$work"/out2/*.zip >/dev/null 2>&1; then
  cat "$work/partial.log"
  fail "dist.sh did not name the missing generic.dll, or made a zip"
else
  ok "a missing file stops dist.sh: $(head -1 "$work/partial.log")"
fi

[ $failures = 0 ] && echo PASS || echo "$failures failures"
[ $failures = 0 ]
