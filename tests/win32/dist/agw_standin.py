#!/usr/bin/env python3
"""A scripted AGW packet engine on 127.0.0.1, enough for the node library to connect, register
its call and be let go: it answers the version request (R) and each registration (X) as an
engine does, prints one line per event, and closes the first connection a second after the
first registration, so that a client sees the engine go down; later connections stay open.
Usage: agw_standin.py PORT   (ends by itself after 120 s)"""
import socket
import struct
import sys
import threading
import time

HEADER = 36


def frame(kind, port=0, call_from=b"", data=b""):
    return (struct.pack("<B3xcxBx10s10sI4x", port, kind, 0, call_from, b"", len(data)) + data)


def calls(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def serve(conn, number):
    print("connected %d" % number, flush=True)
    buf = b""
    close_at = None
    conn.settimeout(0.1)
    while True:
        if close_at and time.time() >= close_at:
            print("closed %d" % number, flush=True)
            conn.close()
            return
        try:
            chunk = conn.recv(4096)
        except socket.timeout:
            continue
        except OSError:
            return
        if not chunk:
            print("client left %d" % number, flush=True)
            return
        buf += chunk
        while len(buf) >= HEADER:
            (length,) = struct.unpack_from("<I", buf, 28)
            if len(buf) < HEADER + length:
                break
            port, kind, call_from = buf[0], buf[4:5], buf[8:18]
            buf = buf[HEADER + length:]
            if kind == b"R":
                conn.sendall(frame(b"R", data=struct.pack("<HxxHxx", 2005, 127)))
            elif kind == b"X":
                print("registered %s" % calls(call_from), flush=True)
                conn.sendall(frame(b"X", port, call_from, b"\x01"))
                if number == 1 and close_at is None:
                    close_at = time.time() + 1.0


def main():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", int(sys.argv[1])))
    server.listen(4)
    server.settimeout(120)
    print("listening", flush=True)
    number = 0
    end = time.time() + 120
    while time.time() < end:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            break
        number += 1
        threading.Thread(target=serve, args=(conn, number), daemon=True).start()


if __name__ == "__main__":
    main()
