#!/usr/bin/env bash
# Settings and bad input: each case must end the console with one clear line on standard
# error and its exit code, without waiting for anyone; a password on a malformed line of the
# users file is never printed; end of input ends a console that started well.
# Usage: bad_settings.sh ROOT BUILD_DIR
set -uo pipefail
root=$1
build=$2
bin="$build/bin"
run="$root/cmake/wine-run.sh"
export KIV_WINEPREFIX="${KIV_WINEPREFIX:-$build/wineprefix}"
work=$(mktemp -d)
trap 'kill $holder 2>/dev/null; rm -rf "$work"' EXIT
holder=

failures=0
free_port() { python3 "$root/tests/support/ports.py"; }

# expect_failure NAME CODE PATTERN [console arguments...]
expect_failure() {
  local name=$1 code=$2 pattern=$3
  shift 3
  local out="$work/out" err="$work/err"
  (cd "$bin" && timeout 60 "$run" kivconsole.exe "$@" </dev/null >"$out" 2>"$err")
  local rc=$?
  local lines
  lines=$(grep -c . "$err")
  if [ "$rc" != "$code" ] || [ "$lines" != 1 ] || ! grep -q -- "$pattern" "$err"; then
    echo "FAIL $name: exit $rc (want $code), $lines error lines (want 1):"
    cat "$err" "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name: $(cat "$err")"
  fi
  if grep -q "Secret-77" "$out" "$err"; then
    echo "FAIL $name: a password was printed"
    failures=$((failures + 1))
  fi
}

users="$work/users.txt"
printf 'DEMO demo73\n' >"$users"
bad_users="$work/bad-users.txt"
printf 'DEMO demo73\nK1ABC Secret-77 admin\n' >"$bad_users"
port=$(free_port)

expect_failure "unknown option" 2 "unknown option --frobnicate" --frobnicate
expect_failure "bad number" 2 "option --tcp-port takes a number" --tcp-port 70000
expect_failure "missing users file" 2 "users file .*: no such file" --users "$work/none.txt"
expect_failure "malformed users file" 2 "line 2: the third field must be rw or ro" --users "$bad_users"
expect_failure "missing driver" 3 "cannot load driver .*nothere.dll: no such file" --users "$users" --driver nothere.dll
printf 'not a program\n' >"$work/junk.dll"
expect_failure "unloadable file" 3 "cannot load driver .*junk.dll: .*error 193" --users "$users" --driver "$work/junk.dll"
expect_failure "not a driver" 3 "is not a KIV driver: it has no export OpenKivDriver" --users "$users" --driver generic.dll
# --agw: a file that cannot be found or copied leaves none of the folder behind.
agw_leftovers() { # FOLDER: what the failed start left there
  if [ -e "$1" ] && [ -n "$(ls -A "$1" | grep -vx zel32.dll)" ]; then
    echo "FAIL $2: the failed start left $(ls -A "$1" | tr '\n' ' ')in $1"
    failures=$((failures + 1))
  fi
}
expect_failure "AGW engine without its driver" 3 "cannot find the driver .*nothere.dll or .*nothere.dll" \
  --users "$users" --driver nothere.dll --agw 127.0.0.1:1 --callsign N0ABC --agw-folder "$work/agw"
[ -e "$work/agw" ] && { echo "FAIL the folder $work/agw was made"; failures=$((failures + 1)); }
mkdir "$work/lone"
cp "$bin/kivconsole.exe" "$work/lone/"
(cd "$work/lone" && timeout 60 "$run" kivconsole.exe --users "$users" --driver "$bin/zel.dll" --agw 127.0.0.1:1 \
  --callsign N0ABC </dev/null >"$work/out" 2>"$work/err")
if [ $? != 3 ] || ! grep -q "cannot find the node library .*agw.zel32.dll or .*agw.zel32.dll" "$work/err" ||
  ls -d "$work"/lone/agw-* >/dev/null 2>&1; then
  echo "FAIL AGW engine without the node library:"
  cat "$work/err"
  failures=$((failures + 1))
else
  echo "ok   AGW engine without the node library: $(cat "$work/err")"
fi
mkdir -p "$work/agw-taken/zel32.dll" # a folder where the library's copy should go
expect_failure "AGW folder that cannot take the library" 3 "cannot copy .*zel32.dll" --users "$users" \
  --agw 127.0.0.1:1 --callsign N0ABC --agw-folder "$work/agw-taken"
agw_leftovers "$work/agw-taken" "AGW folder that cannot take the library"
expect_failure "AGW engine as N0CALL" 2 "option --agw needs --callsign" --users "$users" --agw 127.0.0.1:1
expect_failure "demo without the simulator" 3 "no demo mode\|no node library" --users "$users" --sim-demo 500 \
  --tcp-port "$port"

# A TCP port that another program listens on: the driver's "Socket" box becomes the reason.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(1)
print("listening", flush=True)
time.sleep(120)
' "$port" >"$work/holder" &
holder=$!
for _ in $(seq 50); do grep -q listening "$work/holder" && break; sleep 0.1; done
expect_failure "tcp port in use" 4 "TCP port $port is in use; choose another with --tcp-port (Socket: bind con_sock : Address already in use)" \
  --users "$users" --tcp-port "$port"
kill $holder
wait $holder 2>/dev/null
holder=

# A console that started well ends at the end of its input, with exit code 0.
(cd "$bin" && timeout 60 "$run" kivconsole.exe --users "$users" --tcp-port "$port" </dev/null >"$work/out" 2>&1)
rc=$?
if [ $rc != 0 ] || ! grep -q "end of input" "$work/out" || ! grep -q "port 1 closed" "$work/out"; then
  echo "FAIL end of input: exit $rc"
  cat "$work/out"
  failures=$((failures + 1))
else
  echo "ok   end of input ends the console"
fi

# Settings with which nobody can log in start the console, with a warning for each.
: >"$work/empty-users.txt"
(cd "$bin" && timeout 60 "$run" kivconsole.exe --users "$work/empty-users.txt" --channels 0 --tcp-port "$port" \
  </dev/null >"$work/out" 2>&1)
rc=$?
if [ $rc != 0 ] || ! grep -q "warning: users file .*empty-users.txt holds no users" "$work/out" ||
  ! grep -q "warning: --channels 0" "$work/out"; then
  echo "FAIL warnings: exit $rc"
  cat "$work/out"
  failures=$((failures + 1))
else
  echo "ok   an empty users file and --channels 0 are warned about"
fi

# A bad line of ipgate.ini beside the driver: the port opens, the line is in the driver's log
# and the console shows it; no message box waits for anyone.
mkdir -p "$work/driver"
cp "$bin/ipgate.dll" "$work/driver/"
printf 'frobnicate = 1\nlogin_grace_seconds = 60\n' >"$work/driver/ipgate.ini"
(cd "$bin" && timeout 60 "$run" kivconsole.exe --users "$users" --tcp-port "$port" --driver "$work/driver/ipgate.dll" \
  </dev/null >"$work/out" 2>&1)
rc=$?
if [ $rc != 0 ] || ! grep -q 'driver log: ipgate.ini line 1 ignored: unknown setting "frobnicate"' "$work/out" ||
  ! grep -q 'ipgate.ini line 1 ignored: unknown setting "frobnicate"' "$work/driver/ipgate.log"; then
  echo "FAIL a bad line of ipgate.ini: exit $rc"
  cat "$work/out"
  failures=$((failures + 1))
else
  echo "ok   a bad line of ipgate.ini goes to the driver's log and the console"
fi

# The driver's log while the port is open: a refusal at accept shows as it happens, beside the
# open's section line of ipgate.ini.
mkdir -p "$work/refusing"
cp "$bin/ipgate.dll" "$work/refusing/"
printf '[telnet]\nfailed_logins_to_refuse = 1\nexempt_addresses = none\n' >"$work/refusing/ipgate.ini"
mkfifo "$work/refusing-input"
(cd "$bin" && timeout 60 "$run" kivconsole.exe --users "$users" --tcp-port "$port" \
  --driver "$work/refusing/ipgate.dll" <"$work/refusing-input" >"$work/out" 2>&1) &
console=$!
exec 3>"$work/refusing-input"
for _ in $(seq 300); do grep -q "port 1 open" "$work/out" && break; sleep 0.1; done
python3 - "$port" <<'PY'
import socket, sys, time
def call():
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
    got = b""
    while b" : " not in got and b"Disconnecting" not in got:
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
    return s, got
s, got = call()
s.sendall(b"nobody\r")  # not in the users file: a failed login once the caller leaves
while b"Invalid callsign" not in got:
    got += s.recv(4096)
s.close()
for _ in range(50):  # the worker notices the caller's leaving, then refuses the next
    s, got = call()
    s.close()
    if b"Too many failed logins" in got:
        break
    time.sleep(0.1)
PY
for _ in $(seq 100); do grep -q "driver log: port 1: 127.0.0.1 refused" "$work/out" && break; sleep 0.1; done
echo quit >&3
exec 3>&-
wait $console
if ! grep -q "driver log: port 1: 127.0.0.1 refused for 60 s: too many failed logins" "$work/out" ||
  ! grep -q "driver log: ipgate.ini line 1 ignored: a section line" "$work/out"; then
  echo "FAIL the driver's log while the port is open"
  cat "$work/out"
  failures=$((failures + 1))
else
  echo "ok   a refusal at accept shows at once as a driver log line, as the open's section line does"
fi

# --driver FOLDER\zel.dll runs over the node library in that folder: the console follows that
# library's log there (the file its zel32.ini names), each line with one prefix.
mkdir -p "$work/own-node"
cp "$bin/zel.dll" "$bin/agw/zel32.dll" "$work/own-node/"
printf '[engine]\r\nhost = 127.0.0.1\r\nport = 1\r\n[node]\r\ncallsigns = N0ABC\r\n[log]\r\nfile = own.log\r\n' \
  >"$work/own-node/zel32.ini"
mkfifo "$work/own-node-input"
(cd "$bin" && timeout 60 "$run" kivconsole.exe --users "$users" --driver "$work/own-node/zel.dll" \
  <"$work/own-node-input" >"$work/out" 2>&1) &
console=$!
exec 3>"$work/own-node-input"
for _ in $(seq 300); do
  grep -q "node library: AGW engine 127.0.0.1:1" "$work/out" && break
  kill -0 $console 2>/dev/null || break
  sleep 0.1
done
echo quit >&3
exec 3>&-
wait $console
if ! grep -q "node library: AGW engine 127.0.0.1:1, callsigns N0ABC" "$work/out" ||
  grep -q "node library: node library" "$work/out" || [ ! -s "$work/own-node/own.log" ]; then
  echo "FAIL --driver FOLDER\\zel.dll: the library's log there was not followed"
  cat "$work/out"
  failures=$((failures + 1))
else
  echo "ok   --driver FOLDER\\zel.dll follows the log of the node library beside it"
fi

# The script's --help needs no build.
if ! bash "$root/scripts/run-console.sh" --help --build-dir "$work/no-build" | grep -q -- "--tcp-port N"; then
  echo "FAIL run-console.sh --help"
  failures=$((failures + 1))
else
  echo "ok   run-console.sh --help lists its options without a build"
fi

[ $failures = 0 ] && echo PASS || echo "$failures failures"
[ $failures = 0 ]
