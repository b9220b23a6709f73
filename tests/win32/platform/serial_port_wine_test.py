#!/usr/bin/env python3
"""The Win32 serial port under Wine against a pseudo-terminal: makes the pty, maps COM5 of the
build's own Wine prefix to it, runs serial_port_wine.exe and plays the TNC on the master side.
Usage: serial_port_wine_test.py WINE_RUN EXE   (KIV_WINEPREFIX names the prefix)"""
import os
import pty
import select
import subprocess
import sys
import time

COM, MISSING = "com5", "com6"


def read_exact(fd, count, seconds):
    got = b""
    deadline = time.monotonic() + seconds
    while len(got) < count and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            continue
        try:
            got += os.read(fd, count - len(got))
        except OSError:  # no one has the terminal side open yet
            time.sleep(0.05)
    return got


def main():
    wine_run, exe = sys.argv[1], sys.argv[2]
    prefix = os.environ["KIV_WINEPREFIX"]
    # The prefix must exist before its dosdevices can hold our links.
    subprocess.run([os.path.join(os.path.dirname(wine_run), "wine-prefix.sh"), prefix], check=True,
                   stdout=subprocess.DEVNULL)
    master, slave = pty.openpty()
    tty = os.ttyname(slave)
    os.close(slave)  # the program opens it as the COM port
    dosdevices = os.path.join(prefix, "dosdevices")
    link, missing = os.path.join(dosdevices, COM), os.path.join(dosdevices, MISSING)
    for path in (link, missing):
        if os.path.lexists(path):
            os.remove(path)
    os.symlink(tty, link)
    os.symlink("/dev/kiv-no-such-tty", missing)

    program = subprocess.Popen([wine_run, exe, COM.upper(), MISSING.upper()], stdout=subprocess.PIPE)
    ok = True
    try:
        everything = bytes(range(256)) * 2
        got = read_exact(master, len(everything), 60)  # Wine's first start may take a while
        if got != everything:
            print(f"tnc: FAILED: read {len(got)} bytes, not the 512 sent")
            ok = False
        os.write(master, everything[::-1])
        bye = read_exact(master, 3, 20)
        if bye != b"bye":
            print(f"tnc: FAILED: expected bye, read {bye!r}")
            ok = False
        os.close(master)
        master = -1
        out, _ = program.communicate(timeout=60)
    finally:
        if master >= 0:
            os.close(master)
        if program.poll() is None:
            program.kill()
            program.wait()
        for path in (link, missing):
            if os.path.lexists(path):
                os.remove(path)
    sys.stdout.write(out.decode(errors="replace"))
    return 0 if ok and program.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
