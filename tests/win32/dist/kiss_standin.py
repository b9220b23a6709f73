#!/usr/bin/env python3
"""A scripted KISS TNC for the package's test: on TCP (a software TNC's KISS port) or on a
pseudo-terminal that a Wine prefix maps to a COM port (a serial TNC). It waits for the first
data frame from the node library (the console's `ui` command), then plays a station on the
air: a UI frame for the monitor and a SABM to CALL, and prints the UA that answers it. Over TCP
it then closes the connection, so that the library sees the TNC go away. One line per event.
Usage: kiss_standin.py CALL tcp PORT | CALL pty LINK   (ends by itself after 120 s)"""
import os
import pty
import select
import socket
import sys
import time

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD
UI, SABM, UA = 0x03, 0x2F, 0x63


def address(call, last=False, command=False):
    name, _, ssid = call.partition('-')
    raw = bytes(ord(c) << 1 for c in name.upper().ljust(6))
    return raw + bytes([0x60 | int(ssid or 0) << 1 | (0x80 if command else 0) | (1 if last else 0)])


def call_of(raw):
    name = ''.join(chr(b >> 1) for b in raw[:6]).rstrip()
    ssid = raw[6] >> 1 & 15
    return name + ('-%d' % ssid if ssid else '')


def kiss(frame):
    body = frame.replace(bytes([FESC]), bytes([FESC, TFESC])).replace(bytes([FEND]), bytes([FESC, TFEND]))
    return bytes([FEND, 0x00]) + body + bytes([FEND])


def frames(buffer):
    """The complete KISS frames in buffer (data frames only) and what is left of it."""
    out = []
    while FEND in buffer:
        raw, _, buffer = buffer.partition(bytes([FEND]))
        raw = raw.replace(bytes([FESC, TFEND]), bytes([FEND])).replace(bytes([FESC, TFESC]), bytes([FESC]))
        if len(raw) > 15 and raw[0] & 0x0F == 0:
            out.append(raw[1:])
    return out, buffer


class Tcp:
    def __init__(self, port):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(('127.0.0.1', port))
        self.server.listen(2)
        self.conn = None

    def fileno(self):
        return self.conn.fileno() if self.conn else self.server.fileno()

    def read(self):
        if not self.conn:
            self.conn, _ = self.server.accept()
            print('connected', flush=True)
            return b''
        data = self.conn.recv(4096)
        if not data:
            print('client left', flush=True)
            self.conn.close()
            self.conn = None
        return data

    def write(self, data):
        self.conn.sendall(data)

    def close(self):
        self.conn.close()
        self.conn = None
        print('closed', flush=True)


class Pty:
    def __init__(self, link):
        self.master, slave = pty.openpty()
        tty = os.ttyname(slave)
        os.close(slave)  # Wine opens it as the COM port
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(tty, link)
        self.link = link

    def fileno(self):
        return self.master

    def read(self):
        try:
            return os.read(self.master, 4096)
        except OSError:  # nobody has the terminal side open (yet, or any more)
            time.sleep(0.05)
            return b''

    def write(self, data):
        os.write(self.master, data)

    def close(self):
        pass


def main():
    call, kind, where = sys.argv[1].upper(), sys.argv[2], sys.argv[3]
    tnc = Tcp(int(where)) if kind == 'tcp' else Pty(where)
    print('listening', flush=True)
    buffer, played, close_at = b'', False, None
    end = time.time() + 120
    try:
        while time.time() < end:
            if close_at and time.time() >= close_at:
                tnc.close()
                close_at = None
            ready, _, _ = select.select([tnc], [], [], 0.1)
            if not ready:
                continue
            buffer += tnc.read()
            got, buffer = frames(buffer)
            for frame in got:
                control = frame[14] & ~0x10
                print('frame from %s to %s control %02X' % (call_of(frame[7:14]), call_of(frame[0:7]), control),
                      flush=True)
                if control == UA and call_of(frame[7:14]) == call:
                    print('UA from %s' % call, flush=True)
                    if kind == 'tcp':
                        close_at = time.time() + 1.0
                if not played:
                    played = True
                    tnc.write(kiss(address('BEACON', command=True) + address('N0TST', last=True) +
                                   bytes([UI, 0xF0]) + b'hello from the TNC\r'))
                    tnc.write(kiss(address(call, command=True) + address('N0TST', last=True) + bytes([SABM | 0x10])))
    finally:
        if kind == 'pty' and os.path.lexists(tnc.link):
            os.remove(tnc.link)


if __name__ == '__main__':
    main()
