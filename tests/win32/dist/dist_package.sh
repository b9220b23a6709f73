#!/usr/bin/env bash
# The package an operator gets, on its own: scripts/dist.sh makes the zip from this build;
# the zip is unpacked into an empty folder; in a Wine prefix made afresh for this test, each
# DLL loads from that folder (zel.dll with the simulated zel32.dll put beside it), import
# libraries made from the shipped module definitions link a host that runs, and the try
# folder's batch files start the console: with the telnet driver, and over the package's AGW
# node library on a scripted AGW engine. A package with a file missing is refused.
# Usage: dist_package.sh ROOT BUILD_DIR
set -uo pipefail
root=$1
build=$2
work=$(mktemp -d)
prefix="$work/prefix"
engine_pid=
cleanup() {
  [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null
  [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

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
  agw/zel32.dll agw/zel32.ini.example agw/zel32-station.ini.example examples/minimal_host.exe examples/minimal_host.c; do
  [ -f "$folder/$f" ] || fail "the package has no $f"
done
for f in README.txt try/try-telnet.bat try/try-agw.bat; do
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

# A clean prefix; the DLLs load from the unpacked folder.
export KIV_WINEPREFIX="$prefix"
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
python3 "$root/tests/win32/dist/agw_standin.py" "$engine" >"$work/engine.log" 2>&1 &
engine_pid=$!
for _ in $(seq 50); do grep -q listening "$work/engine.log" && break; sleep 0.1; done
mkfifo "$work/agw-input"
(cd "$folder/try" && timeout 120 "$root/cmake/wine-run.sh" cmd.exe /c try-agw.bat --callsign n0abc \
  --agw "127.0.0.1:$engine" <"$work/agw-input" >"$work/agw.log" 2>&1) &
console=$!
exec 3>"$work/agw-input"
for _ in $(seq 600); do
  grep -q "node library: engine connection lost" "$work/agw.log" && break
  kill -0 $console 2>/dev/null || break
  sleep 0.1
done
echo quit >&3
exec 3>&-
wait $console
rc=$?
kill "$engine_pid" 2>/dev/null
wait "$engine_pid" 2>/dev/null
engine_pid=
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
