#!/usr/bin/env python3
"""Logins against ipgate.dll in the small Win32 host under Wine, from real Linux callers, each
bound to a loopback address of its own (127.0.0.2, 127.0.0.3, ...):

- the password "password", which a host that tells the requests apart by their text (as this
  host does) would take for the callsign request and admit;
- one address with four logins under way, a fifth turned away, another address greeted;
- a password guesser refused at accept, with one line, after its second failed login (two
  connections of five wrong passwords each), another address logged in;
- a burst of 200 callers at once (figure: time until the last is greeted);
- ipgate.ini beside the DLL turning the per-address limit off.
Each port but the last has ipgate.ini lines that set the limits each check is about.

Prints one line per check and the figures; exits non-zero when a check failed."""
import argparse
import os
import select
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import BUSY, GREETING, Host, check, free_port, results  # noqa: E402


REFUSED = b"Too many failed logins from your address. Disconnecting...\r\n"


def address(i):
    return "127.0.0.%d" % (2 + i)


class Caller:
    def __init__(self, tcp, source):
        self.s = socket.socket()
        self.s.bind((source, 0))
        self.s.connect(("127.0.0.1", tcp))
        self.buf = b""

    def send(self, data):
        self.s.sendall(data)

    def until(self, needle, timeout=10):
        """What arrives until `needle` (or the close, or the time-out)."""
        end = time.time() + timeout
        while needle not in self.buf:
            r, _, _ = select.select([self.s], [], [], max(0.0, end - time.time()))
            if not r:
                break
            chunk = self.s.recv(4096)
            if not chunk:
                break
            self.buf += chunk
        at = self.buf.find(needle)
        n = len(self.buf) if at < 0 else at + len(needle)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def first_word(self):
        """'greeted', 'busy' (no room, then closed), 'refused' (too many failed logins, then closed)
        or 'closed' (closed without a word)."""
        got = self.until(b" : ")
        if got == GREETING:
            return "greeted"
        if got == BUSY and self.closed():
            return "busy"
        if got == REFUSED and self.closed():
            return "refused"
        if got == b"" and self.closed():
            return "closed"
        return "other: %r" % got

    def closed(self, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            r, _, _ = select.select([self.s], [], [], max(0.0, end - time.time()))
            if not r:
                return False
            try:
                if not self.s.recv(4096):
                    return True
            except OSError:
                return True
        return False

    def close(self):
        self.s.close()


def burst(tcp, count, first):
    """`count` callers connecting at once; seconds until the last greeting (or None)."""
    start = time.time()
    socks = []
    for i in range(count):
        c = socket.socket()
        c.bind((address(first + i), 0))
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", tcp))
        except BlockingIOError:
            pass
        socks.append(c)
    got = {c: b"" for c in socks}
    greeted = {}
    end = start + 60
    while len(greeted) < count and time.time() < end:
        waiting = [c for c in socks if c not in greeted]
        r, _, _ = select.select(waiting, [], [], 1)
        for c in r:
            try:
                chunk = c.recv(4096)
            except OSError:
                chunk = b""
            got[c] += chunk
            if GREETING in got[c] or not chunk:
                greeted[c] = time.time() - start if GREETING in got[c] else None
    for c in socks:
        c.close()
    times = [t for t in greeted.values() if t is not None]
    return len(times), (max(times) if times else None)


def host_in(folder, wine, bin_dir, tcp, channels, settings=None):
    """The host run from `folder` with copies of the DLL and the host, and ipgate.ini if given."""
    for name in ("ipgate.dll", "ipgate_host.exe"):
        shutil.copy(os.path.join(bin_dir, name), folder)
    if settings is not None:
        with open(os.path.join(folder, "ipgate.ini"), "w") as f:
            f.write(settings)
    return Host(wine, folder, tcp, channels)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True)
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        tcp = free_port()
        # The channels alone bound the logins under way; two failed logins refuse an address.
        settings = "max_logins_in_progress = 0\nfailed_logins_to_refuse = 2\n"
        host = host_in(folder, args.wine, args.bin, tcp, 8, settings)
        try:
            check("host opened the port", host.wait_for(f"READY {tcp}", 60) is not None)

            a = Caller(tcp, address(0))
            check("greeting", a.until(GREETING) == GREETING)
            a.send(b"k1abc\r\n")
            a.until(b"Password : ")
            a.send(b"password\r\n")
            got = a.until(b"Password : ")
            check("the password 'password' is a bad password", got == b"********\r\nPassword : ", repr(got))
            check("... and does not admit", host.wait_for("CMD 1 (1) CONNECTED", 2) is None)
            a.send(b"secret\r\n")
            check("the right password still admits", host.wait_for("CMD 1 (1) CONNECTED to K1ABC") is not None)
            a.until(b"******\r\n")

            held = [Caller(tcp, address(1)) for _ in range(5)]
            words = [c.first_word() for c in held]
            check("one address: four logins under way, the fifth turned away",
                  words == ["greeted"] * 4 + ["busy"], repr(words))
            b = Caller(tcp, address(2))
            check("another address is greeted meanwhile", b.first_word() == "greeted")
            for c in held + [b]:
                c.close()
            time.sleep(1.5)  # the worker sees them leave

            start = time.time()
            for _ in range(2):  # five wrong passwords each: two failed logins
                g = Caller(tcp, address(3))
                g.until(GREETING)
                g.send(b"k1abc\r")
                g.until(b"Password : ")
                for i in range(5):
                    g.send(b"guess%d\r" % i)
                    if i < 4:
                        g.until(b"Password : ")
                told = g.until(b"Disconnecting...\r\n")
                check("a guesser hears why, then its connection ends after five tries",
                      told.endswith(b"Too many failed attempts. Disconnecting...\r\n") and g.closed())
            took = time.time() - start
            g = Caller(tcp, address(3))
            check("the guesser is turned away at accept with one line after its second failed login",
                  g.first_word() == "refused")
            c = Caller(tcp, address(4))
            c.until(GREETING)
            c.send(b"w2def\rpw2\r")
            check("another address logs in meanwhile", host.wait_for("CMD 2 (2) CONNECTED to W2DEF") is not None)
            print(f"figure: two failed logins (ten wrong passwords) in {took:.2f} s; the next call refused at accept")
            a.send(b"still here\r")
            check("the caller logged in before is still served", a.until(b"here\r\n") == b"still here\r\n")
        finally:
            host.stop()

    with tempfile.TemporaryDirectory() as folder:
        tcp = free_port()
        host = host_in(folder, args.wine, args.bin, tcp, 200, "max_logins_in_progress = 200\n")
        try:
            check("host opened a port of 200 channels", host.wait_for(f"READY {tcp}", 60) is not None)
            greeted, last = burst(tcp, 200, 10)
            check("a burst of 200 callers is greeted", greeted == 200, f"{greeted} greeted")
            if last is not None:
                print(f"figure: 200 callers connecting at once, {greeted} greeted, the last after {last:.2f} s")
        finally:
            host.stop()

    with tempfile.TemporaryDirectory() as folder:
        tcp = free_port()
        settings = "; behind a gateway\nmax_logins_per_address = 0\nmax_logins_in_progress = 0\n"
        host = host_in(folder, args.wine, args.bin, tcp, 8, settings)
        try:
            check("host with ipgate.ini opened the port", host.wait_for(f"READY {tcp}", 60) is not None)
            held = [Caller(tcp, address(5)) for _ in range(8)]
            words = [c.first_word() for c in held]
            check("ipgate.ini turns the per-address limit off", words == ["greeted"] * 8, repr(words))
            for c in held:
                c.close()
        finally:
            host.stop()

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
