#!/usr/bin/env bash
# Starts the driver console (kivconsole.exe) under Wine with a driver, ready to try.
#
#   scripts/run-console.sh            ipgate.dll, the telnet driver, on 127.0.0.1:2323 with the
#                                     example users file; connect with a telnet client
#   scripts/run-console.sh --zel      zel.dll, the node driver, over the simulated node library
#                                     in its demo mode: monitored frames and a station to call
#   scripts/run-console.sh --zel --agw HOST:PORT --callsign CALL
#                                     zel.dll over the AGW node library on the AGW packet engine
#                                     (e.g. Dire Wolf) at HOST:PORT: its traffic and real links;
#                                     CALL is the operator's own, which goes on air
#   scripts/run-console.sh --zel --kiss HOST:PORT|COMn --callsign CALL
#                                     zel.dll over the same library on a KISS TNC: its KISS port
#                                     on TCP (Dire Wolf's KISSPORT) or a serial port under Wine
#
# Options of this script:
#   --zel               the second form above
#   --agw HOST:PORT     the third form (implies --zel)
#   --kiss HOST:PORT|COMn  the fourth form (implies --zel)
#   --tcp-port N        the telnet driver's TCP port (default 2323)
#   --users FILE        the users file (default tools/console/users.example)
#   --build-dir DIR     the Win32 build to use (default build/win32)
#   --no-build          neither install nor build; use what DIR holds
#   --help              this text (needs no build)
# Every other argument goes to kivconsole (kivconsole --help lists its options).
# The console reads its commands from this terminal; quit or Ctrl+D leaves.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
caller_dir=$PWD
cd "$root"

usage() {
  cat <<'TEXT'
usage: scripts/run-console.sh [--zel [--agw HOST:PORT | --kiss HOST:PORT|COMn]] [--tcp-port N] [--users FILE]
                              [--build-dir DIR] [--no-build] [console options]
Builds the drivers and starts the driver console under Wine in this terminal.
  (no option)       ipgate.dll, the telnet driver, on TCP port 2323 with the example users file
  --zel             zel.dll, the node driver, over the simulated node library in its demo mode
  --agw HOST:PORT   zel.dll over the AGW node library on the AGW packet engine at HOST:PORT
                    (give your own --callsign CALL: it goes on air)
  --kiss HOST:PORT  zel.dll over the same library on the KISS TNC at HOST:PORT (TCP) ...
  --kiss COMn       ... or on serial port COMn (--kiss-baud N; map it in the Wine prefix's
                    dosdevices folder), also with your own --callsign CALL
  --tcp-port N      the telnet driver's TCP port (default 2323)
  --users FILE      the users file (default tools/console/users.example)
  --build-dir DIR   the Win32 build to use (default build/win32)
  --no-build        neither install nor build; use what DIR holds
  --help            this text
Every other argument goes to the console, for example --channels N or --callsign CALL
(the README lists them all). In the console, help lists its commands;
quit or Ctrl+D leaves.
TEXT
}

form=ipgate
tcp_port=2323
build_dir=build/win32
build=1
users=tools/console/users.example
given_users=
agw=
kiss=
console_args=()
# A users file given for the console is named in the banner, and found from the folder the
# script was started in.
take_users() {
  given_users=$1
  case "$given_users" in /*|'') ;; *) given_users="$caller_dir/$given_users" ;; esac
  users=$given_users
}
while [ $# -gt 0 ]; do
  case "$1" in
    --zel) form=zel ;;
    --agw) agw=${2:?--agw needs HOST:PORT}; form=zel; shift ;;
    --agw=*) agw=${1#*=}; form=zel ;;
    --kiss) kiss=${2:?--kiss needs HOST:PORT or COMn}; form=zel; shift ;;
    --kiss=*) kiss=${1#*=}; form=zel ;;
    --tcp-port) tcp_port=${2:?--tcp-port needs a number}; shift ;;
    --tcp-port=*) tcp_port=${1#*=} ;;
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift ;;
    --build-dir=*) build_dir=${1#*=} ;;
    --no-build) build=0 ;;
    --users) take_users "${2:?--users needs a file}"; shift ;;
    --users=*) take_users "${1#*=}" ;;
    --help|-h) usage; exit 0 ;;
    *) console_args+=("$1") ;;
  esac
  shift
done
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

if [ "$build" = 1 ]; then
  bash .ci/install-deps.sh
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
  targets=(kivconsole ipgate)
  [ "$form" = zel ] && targets=(kivconsole zel zel32sim)
  [ -n "$agw$kiss" ] && targets=(kivconsole zel zel32agw)
  cmake --build "$build_dir" --target "${targets[@]}"
fi

exe="$build_dir/bin/kivconsole.exe"
if [ ! -f "$exe" ]; then
  echo "run-console: $exe is missing; run without --no-build to build it" >&2
  exit 1
fi
export KIV_WINEPREFIX="${KIV_WINEPREFIX:-$build_dir/wineprefix}"
if [ ! -f "$KIV_WINEPREFIX/.kiv-ready" ]; then
  echo "Preparing Wine for the console (first run only; about 15 s)..."
  "$root/cmake/wine-prefix.sh" "$KIV_WINEPREFIX"
fi


# Runs the console. On a terminal, Wine's own console would wrap the lines and take neither
# Enter nor Ctrl+D as the end of a line: the console then gets pipes, and the terminal keeps
# its own line editing. A line typed is passed on as soon as it is complete; Ctrl+D ends the
# input and so the console; when the console ends (quit), so does this script.
run_console() {
  if [ ! -t 0 ]; then
    exec "$root/cmake/wine-run.sh" "$exe" "$@"
  fi
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/kivconsole-input.XXXXXX")
  mkfifo -m 600 "$fifo"
  trap 'rm -f "$fifo"' EXIT
  "$root/cmake/wine-run.sh" "$exe" "$@" <"$fifo" > >(cat) 2>&1 &
  local console=$!
  exec 4>"$fifo"
  local line rc
  while kill -0 "$console" 2>/dev/null; do
    if IFS= read -r -t 1 line; then
      printf '%s\n' "$line" >&4 2>/dev/null || break
    else
      rc=$?
      [ "$rc" -gt 128 ] || break # not a time-out: end of input
    fi
  done
  exec 4>&-
  wait "$console"
}

if [ "$form" = ipgate ]; then
  cat <<TEXT
Driver console with ipgate.dll (telnet driver) on TCP port $tcp_port, users file $users.
When the console shows "port 1 open", connect from another terminal with:
    telnet 127.0.0.1 $tcp_port
(then Ctrl+] and "mode character", so that lines are not shown twice), or nc -C 127.0.0.1 $tcp_port.
TEXT
  if [ -z "$given_users" ]; then
    echo "Log in as DEMO (its password is the second word of the DEMO line in $users)."
  fi
  cat <<TEXT
Type help here for the console's commands; quit or Ctrl+D leaves.
TEXT
  run_console --driver ipgate.dll --tcp-port "$tcp_port" --users "$users" \
    ${console_args[@]+"${console_args[@]}"}
elif [ -n "$kiss" ]; then
  cat <<TEXT
Driver console with zel.dll (node driver) over the node library on the KISS TNC at $kiss;
the library runs the AX.25 links itself. Frames the TNC hears appear as monitor lines. To
call a station, type:
    c 1              (channel 1 gets the node's command level)
    send 1 C CALL    (the library connects; send 1 D ends the radio link)
Incoming connects to the console's callsign (--callsign) reach its mailbox. The node
library's log lines (TNC connected, lost, links up and down) appear as "node library:".
Type help for the console's commands; quit or Ctrl+D leaves.
TEXT
  run_console --kiss "$kiss" --users "$users" ${console_args[@]+"${console_args[@]}"}
elif [ -n "$agw" ]; then
  cat <<TEXT
Driver console with zel.dll (node driver) over the AGW node library on the engine at $agw.
Frames the engine hears appear as monitor lines. To call a station, type:
    c 1              (channel 1 gets the node's command level)
    send 1 C CALL    (the engine connects; send 1 D ends the radio link)
Incoming connects to the console's callsign (--callsign) reach its mailbox. The node
library's log lines (engine connected, lost, links up and down) appear as "node library:".
Type help for the console's commands; quit or Ctrl+D leaves.
TEXT
  run_console --agw "$agw" --users "$users" ${console_args[@]+"${console_args[@]}"}
else
  cat <<TEXT
Driver console with zel.dll (node driver) over the simulated node library in demo mode.
Monitored frames appear every few seconds. To call the simulated station N0SIM-1, type:
    c 1            (the node connects channel 1)
    send 1 hello   (the station answers each line)
    send 1 bye     (the station ends the session; d 1 ends it from here)
Users file $users.
Type help for the console's commands; quit or Ctrl+D leaves.
TEXT
  run_console --driver zel.dll --sim-demo 3000 --users "$users" \
    ${console_args[@]+"${console_args[@]}"}
fi
