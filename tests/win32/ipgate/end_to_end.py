#!/usr/bin/env python3
"""ipgate.dll in a small Win32 host under Wine, driven by real Linux clients on 127.0.0.1:
nc for callers and for a local station, telnet (through expect) for one login.

Checks the greeting, the login with its echo, a line to the host, host data arriving with
CR LF, the caller leaving, the busy refusal, an outgoing link to a local listener, and the
link failure for a port that nobody listens on. Prints one line per check and exits non-zero
when any failed."""
import argparse
import os
import queue
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from ports import free_port  # noqa: E402

GREETING = b"N0CALL BBS - TELNET Access\r\n\r\nCallsign : "
BUSY = b"Sorry, no more channel available. Disconnecting...\r"

results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else "  -- " + detail), flush=True)


class Host:
    """The Win32 host program: lines in on its standard input, event lines out."""

    def __init__(self, wine, bin_dir, tcp, channels):
        self.proc = subprocess.Popen(
            [wine, "ipgate_host.exe", "--tcp", str(tcp), "--channels", str(channels), "--callsign", "N0CALL",
             "--user", "K1ABC:secret", "--user", "W2DEF:pw2", "--user", "R0RO:pw:ro"],
            cwd=bin_dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("latin-1").rstrip("\r\n"))

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def wait_for(self, wanted, timeout=15):
        """The first line (seen or arriving) that equals or starts with `wanted`, else None."""
        for line in self.seen:
            if line == wanted or line.startswith(wanted):
                self.seen.remove(line)
                return line
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.lines.get(timeout=max(0.01, end - time.time()))
            except queue.Empty:
                break
            if line == wanted or line.startswith(wanted):
                return line
            self.seen.append(line)
        return None

    def stop(self):
        try:
            self.send("Q")
            self.proc.wait(timeout=20)
        except Exception:
            self.proc.kill()
            self.proc.wait()


class Nc:
    """A netcat process as a caller (or as a listening station with listen_port)."""

    def __init__(self, port=None, listen_port=None, listen_only=False):
        # A listening nc ends with its connection; a calling one only when it reads no input (-d).
        args = ["nc", "-l", "127.0.0.1", str(listen_port)] if listen_port else ["nc", "127.0.0.1", str(port)]
        if listen_only:
            args.insert(1, "-d")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.buf = b""

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def until(self, needle, timeout=10):
        end = time.time() + timeout
        fd = self.proc.stdout.fileno()
        while needle not in self.buf and time.time() < end:
            r, _, _ = select.select([fd], [], [], max(0.0, end - time.time()))
            if not r:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            self.buf += chunk
        at = self.buf.find(needle)
        n = len(self.buf) if at < 0 else at + len(needle)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def ended(self, timeout=10):
        """True when the driver closed the connection (nc sees EOF and exits)."""
        self.until(b"\x00never\x00", timeout)
        try:
            self.proc.wait(timeout=2)
            return True
        except subprocess.TimeoutExpired:
            return False

    def hang_up(self):
        self.proc.kill()
        self.proc.wait()


def wait_listening(port, timeout=10):
    """Waits until a socket listens on the loopback port (a listening nc takes one connection, so
    it is not probed by connecting)."""
    wanted = ":%04X" % port
    end = time.time() + timeout
    while time.time() < end:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(wanted) and fields[3] == "0A":
                    return True
        time.sleep(0.02)
    return False


def telnet_login(port):
    """A login with the Linux telnet client, scripted with expect."""
    if not shutil.which("expect") or not shutil.which("telnet"):
        return None
    script = f"""
set timeout 15
spawn telnet 127.0.0.1 {port}
expect "Callsign : " {{ send "w2def\\r" }} timeout {{ exit 2 }}
expect "Password : " {{ send "pw2\\r" }} timeout {{ exit 3 }}
expect "\\*\\*\\*" {{ }} timeout {{ exit 4 }}
send "via telnet\\r"
expect "via telnet" {{ }} timeout {{ exit 5 }}
sleep 1
send "\\035"
expect "telnet>" {{ send "quit\\r" }}
expect eof
exit 0
"""
    with tempfile.NamedTemporaryFile("w", suffix=".exp", delete=False) as f:
        f.write(script)
        name = f.name
    try:
        return subprocess.run(["expect", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=60).returncode
    finally:
        os.unlink(name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True)
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    for tool in ("nc",):
        if not shutil.which(tool):
            print(f"{tool} is missing")
            return 1

    # The host runs from a folder of its own with copies of the DLL and the host program: the
    # driver keeps its log beside itself, and that folder goes when the test ends.
    folder = tempfile.mkdtemp(prefix="ipgate-e2e-")
    for name in ("ipgate.dll", "ipgate_host.exe"):
        shutil.copy(os.path.join(args.bin, name), folder)
    tcp = free_port()
    host = Host(args.wine, folder, tcp, 3)
    try:
        check("host opened the port", host.wait_for(f"READY {tcp}", 60) is not None)

        a = Nc(tcp)
        check("greeting", a.until(GREETING) == GREETING)
        a.send(b"k1abc\r\n")
        got = a.until(b"Password : ")
        check("callsign echoed, password asked", got == b"k1abc\r\nPassword : ", repr(got))
        a.send(b"secret\r\n")
        got = a.until(b"\r\n")
        check("password echoed as stars", got == b"******\r\n", repr(got))
        check("host told of the caller", host.wait_for("CMD 1 (1) CONNECTED to K1ABC") is not None)
        check("connected status reported", host.wait_for("STATUS 1 pending=0 state=1 free=500") is not None)

        a.send(b"hello mailbox\r\n")
        got = a.until(b"\r\n")
        check("line echoed with CR LF", got == b"hello mailbox\r\n", repr(got))
        check("line reached the host", host.wait_for("DATA 1 hello mailbox\\r") is not None)

        host.send("W 1 from the mailbox")
        got = a.until(b"mailbox\r\n")
        check("host data arrives with CR LF", got == b"from the mailbox\r\n", repr(got))

        rc = telnet_login(tcp)
        if rc is None:
            print("skip telnet client (expect or telnet missing)")
        else:
            check("telnet client logs in and exchanges a line", rc == 0, f"expect exit {rc}")
            check("telnet caller's line reached the host", host.wait_for("DATA 2 via telnet\\r") is not None)
            check("telnet caller's leaving reported", host.wait_for("CMD 2 (2) DISCONNECTED fm W2DEF") is not None)

        b = Nc(tcp)
        b.until(GREETING)
        b.send(b"r0ro\r\npw\r\n")
        got = b.until(b"access\r\n\r\n")
        check("read-only notice", got.endswith(b"Unregistered callsign. Read-only access\r\n\r\n"), repr(got))
        check("host told read-only", host.wait_for("CMD 2 (2) READONLY to R0RO") is not None)

        c = Nc(tcp)
        c.until(GREETING)  # channel 3, left in the login
        d = Nc(tcp, listen_only=True)
        got = d.until(BUSY)
        check("busy refusal text", got == BUSY, repr(got))
        check("busy caller disconnected", d.ended())

        a.hang_up()
        check("caller leaving reported", host.wait_for("CMD 1 (1) DISCONNECTED fm K1ABC") is not None)
        c.hang_up()
        check("caller leaving mid-login reported", host.wait_for("CMD 3 (3) DISCONNECTED fm ") is not None)

        station_port = free_port()
        station = Nc(listen_port=station_port)
        check("the station listens", wait_listening(station_port))
        host.send(f"C 1 w1xyz 127.0.0.1 {station_port}")
        check("link command accepted", host.wait_for("RESULT 1") is not None)
        check("outgoing link connected", host.wait_for("CMD 1 (1) CONNECTED to W1XYZ") is not None)
        host.send("W 1 to the station")
        got = station.until(b"station\r")
        check("data reaches the station unconverted", got == b"to the station\r", repr(got))
        station.send(b"from the station\n")
        check("station data reaches the host as it came",
              host.wait_for("DATA 1 from the station\\n") is not None)
        host.send("D 1")
        check("D ends the link", host.wait_for("CMD 1 (1) DISCONNECTED fm W1XYZ") is not None)
        check("station sees the link end", station.ended())

        nobody = free_port()
        host.send(f"C 3 w2abc 127.0.0.1 {nobody}")
        check("link failure reported", host.wait_for("CMD 3 (3) LINK FAILURE with W2ABC") is not None)
        check("then the disconnection", host.wait_for("CMD 3 (3) DISCONNECTED fm W2ABC") is not None)

        host.send("C 1 w1xyz")
        check("C without a host refused", host.wait_for("RESULT 0") is not None)
        b.hang_up()
    finally:
        host.stop()
        shutil.rmtree(folder, ignore_errors=True)
    check("host closed the port", host.wait_for("CLOSED 1", 5) is not None)

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
