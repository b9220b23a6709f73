#!/usr/bin/env python3
"""examples/minimal_host.exe under Wine with ipgate.dll, driven by real TCP callers on 127.0.0.1.

Checks the logins it answers from its users file (admitted, read-only, unknown callsign, wrong
password; the file's comment lines are no users; a callsign request told by its ending), the events it prints, the echo of each line, a caller leaving, and that the end of
standard input and Ctrl+C each close the port and unload the driver with a caller still
connected. Prints one line per check and exits non-zero when any failed."""
import argparse
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from ports import free_port  # noqa: E402

GREETING = b"N0CALL BBS - TELNET Access\r\n\r\nCallsign : "
results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else "  -- " + repr(detail)), flush=True)


class Host:
    def __init__(self, wine, bin_dir, tcp, users):
        self.proc = subprocess.Popen([wine, "minimal_host.exe", "ipgate.dll", str(tcp), users], cwd=bin_dir,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        self.log = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("latin-1").rstrip("\r\n"))

    def wait_for(self, wanted, timeout=20):
        """True when a line equal to `wanted` has been printed (earlier or within the time-out)."""
        end = time.time() + timeout
        while wanted not in self.log:
            try:
                self.log.append(self.lines.get(timeout=max(0.01, end - time.time())))
            except queue.Empty:
                return False
        return True

    def ended(self, timeout=20):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        time.sleep(0.2)  # the reader thread takes the last lines
        while not self.lines.empty():
            self.log.append(self.lines.get())
        return self.proc.returncode


class Caller:
    def __init__(self, tcp):
        self.s = socket.create_connection(("127.0.0.1", tcp), timeout=10)
        self.got = b""

    def until(self, wanted, timeout=10):
        end = time.time() + timeout
        while wanted not in self.got and time.time() < end:
            self.s.settimeout(max(0.01, end - time.time()))
            try:
                chunk = self.s.recv(4096)
            except socket.timeout:
                break
            if not chunk:
                break
            self.got += chunk
        found = wanted in self.got
        if found:
            self.got = self.got[self.got.index(wanted) + len(wanted):]
        return found

    def send(self, text):
        self.s.sendall(text)

    def closed_by_peer(self, timeout=10):
        self.s.settimeout(timeout)
        try:
            while True:
                if not self.s.recv(4096):
                    return True
        except (socket.timeout, OSError) as e:
            return not isinstance(e, socket.timeout)


def login(caller, call, password):
    ok = caller.until(GREETING)
    caller.send(call + b"\r\n")
    ok = caller.until(b"Password : ") and ok
    caller.send(password + b"\r\n")
    return caller.until(b"*" * len(password) + b"\r\n") and ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True)
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        users = os.path.join(tmp, "users.txt")
        with open(users, "w") as f:
            # Comments first: taken as users, they would fill the host's table before DEMO.
            f.write("# Users of the example host\n  # CALLSIGN PASSWORD [ro]\n#GHOST boo\n\nDEMO s3cret\nguest guest ro\n")
        users = "Z:" + users.replace("/", "\\")

        tcp = free_port()
        host = Host(args.wine, args.bin, tcp, users)
        check("the host opens the port", host.wait_for("port 1 open", 60), host.log)

        demo = Caller(tcp)
        check("DEMO logs in with the password from the file", login(demo, b"demo", b"s3cret"))
        check("the host answered both requests by name",
              host.wait_for("LOGIN DEMO callsign -> 6") and host.wait_for("LOGIN DEMO password -> 1"), host.log)
        check("and printed the connection", host.wait_for('ch 1 COMMAND 21 "(1) CONNECTED to DEMO"'), host.log)
        demo.send(b"hello mailbox\r\n")
        check("a line comes back from the driver and then from the host",
              demo.until(b"hello mailbox\r\necho: hello mailbox\r\n"), demo.got)
        check("the host printed the line as counted bytes", host.wait_for('ch 1 DATA 14 "hello mailbox\\x0D"'),
              host.log)

        guest = Caller(tcp)
        check("a read-only user is admitted read-only",
              login(guest, b"guest", b"guest") and guest.until(b"Read-only access"), guest.got)
        check("and the host printed READONLY", host.wait_for('ch 2 COMMAND 21 "(2) READONLY to GUEST"'), host.log)

        other = Caller(tcp)
        other.until(GREETING)
        other.send(b"nobody\r\n")
        check("an unknown callsign is told so", other.until(b'Invalid callsign "NOBODY" !\r\n\r\nCallsign : '))
        other.send(b"demo\r\n")
        other.until(b"Password : ")
        other.send(b"wrong\r\n")
        check("a wrong password is asked again", other.until(b"*****\r\nPassword : "), other.got)
        check("the host answered 2 and 6",
              host.wait_for("LOGIN NOBODY callsign -> 2") and host.wait_for("LOGIN DEMO password -> 6"), host.log)

        stranger = Caller(tcp)
        stranger.until(GREETING)
        for call in (b"#GHOST", b"#", b"demo^x"):
            stranger.send(call + b"\r\n")
            check("the callsign %s is unknown" % call.decode(),
                  stranger.until(b'Invalid callsign "' + call.upper() + b'" !\r\n\r\nCallsign : '), stranger.got)
        check("and asked about as a callsign", host.wait_for("LOGIN DEMO^X callsign -> 2"), host.log)
        stranger.s.close()

        guest.s.close()
        check("a caller leaving is printed", host.wait_for('ch 2 COMMAND 25 "(2) DISCONNECTED fm GUEST"'), host.log)

        host.proc.stdin.close()
        rc = host.ended()
        check("the end of input closes the port and unloads the driver",
              rc == 0 and "port 1 closed" in host.log and host.log[-1] == "driver unloaded", (rc, host.log[-3:]))
        check("the callers still connected are let go", demo.closed_by_peer() and other.closed_by_peer())
        check("no password was printed", not any("s3cret" in l or "wrong" in l for l in host.log))

        tcp = free_port()
        host = Host(args.wine, args.bin, tcp, users)
        check("the host opens again", host.wait_for("port 1 open", 60), host.log)
        demo = Caller(tcp)
        login(demo, b"demo", b"s3cret")
        host.wait_for('ch 1 COMMAND 21 "(1) CONNECTED to DEMO"')
        host.proc.send_signal(signal.SIGINT)  # Wine hands it to the console handler as Ctrl+C
        rc = host.ended()
        check("Ctrl+C closes the port and unloads the driver",
              rc == 0 and host.log[-2:] == ["port 1 closed", "driver unloaded"], (rc, host.log[-3:]))
        check("and lets the caller go", demo.closed_by_peer())

    failed = results.count(False)
    print("%d checks, %d failed" % (len(results), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
