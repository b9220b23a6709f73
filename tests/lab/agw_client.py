"""A plain client of the AGW packet-engine protocol (TCP, 36-byte little-endian header).

The far station of the lab tests and the baseline of the AGW benchmark: it registers a
callsign, connects and disconnects, sends and receives connected data, sends UI frames (M,
V, or raw K), switches the raw monitor on and asks for a link's outstanding frames (Y).
A reader thread keeps every frame from the engine, with its arrival time, until a wait takes it.
"""
import socket
import struct
import threading
import time

HEADER = struct.Struct('<B3xBxBx10s10sII')
MAX_DATA = 2048  # per D frame: more is accepted, but the far engine delivers only 2048 of it


class Frame:
    def __init__(self, port, kind, pid, call_from, call_to, data, when):
        self.port, self.kind, self.pid = port, kind, pid
        self.call_from, self.call_to, self.data, self.when = call_from, call_to, data, when

    def __repr__(self):
        return 'Frame(%s %s>%s port %d pid %#x %r)' % (self.kind, self.call_from, self.call_to, self.port,
                                                       self.pid, self.data[:80])


def _call(raw):
    return raw.split(b'\0', 1)[0].decode('ascii', 'replace')


class AgwClient:
    def __init__(self, port, host='127.0.0.1', timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.settimeout(None)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._frames = []
        self._cond = threading.Condition()
        self._closed = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    # --- framing
    def _read(self):
        buf = b''
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                buf += chunk
                while len(buf) >= HEADER.size:
                    port, kind, pid, frm, to, n, _ = HEADER.unpack_from(buf)
                    if len(buf) < HEADER.size + n:
                        break
                    f = Frame(port, chr(kind), pid, _call(frm), _call(to), buf[HEADER.size:HEADER.size + n],
                              time.monotonic())
                    buf = buf[HEADER.size + n:]
                    with self._cond:
                        self._frames.append(f)
                        self._cond.notify_all()
        except OSError:
            pass
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def send(self, kind, frm='', to='', data=b'', pid=0, port=0):
        if len(data) > 2122:
            raise ValueError('the engine drops a client that sends more than 2122 bytes in one frame')
        self.sock.sendall(HEADER.pack(port, ord(kind), pid, frm.encode(), to.encode(), len(data), 0) + data)

    def wait(self, kinds, match=None, timeout=10.0):
        """Takes the first kept frame of one of `kinds` (and `match`), waiting up to `timeout`."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for i, f in enumerate(self._frames):
                    if f.kind in kinds and (match is None or match(f)):
                        return self._frames.pop(i)
                left = end - time.monotonic()
                if left <= 0:
                    raise TimeoutError('no %s frame in %.1f s' % (kinds, timeout))
                if self._closed:
                    raise ConnectionError('the engine closed the connection')
                self._cond.wait(left)

    def drop(self, kinds):
        """Forgets the kept frames of these kinds."""
        with self._cond:
            self._frames = [f for f in self._frames if f.kind not in kinds]

    def closed(self, timeout=5.0):
        end = time.monotonic() + timeout
        with self._cond:
            while not self._closed and time.monotonic() < end:
                self._cond.wait(end - time.monotonic())
            return self._closed

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self._reader.join(2)

    # --- what a station does
    def register(self, call, timeout=10.0):
        """X: the engine routes incoming connects to `call` here. The first answer on a new
        connection takes about a second."""
        self.send('X', call)
        return self.wait('X', lambda f: f.call_from == call, timeout).data == b'\x01'

    def connect(self, own, remote, digis=(), port=0):
        if digis:
            data = bytes([len(digis)]) + b''.join(d.encode().ljust(10, b'\0') for d in digis)
            self.send('v', own, remote, data, pid=0xF0, port=port)
        else:
            self.send('C', own, remote, pid=0xF0, port=port)

    def wait_link(self, remote, timeout=30.0):
        """The C frame (link up) or d frame (failed) for `remote`."""
        return self.wait('Cd', lambda f: f.call_from == remote, timeout)

    def disconnect(self, own, remote, port=0):
        self.send('d', own, remote, port=port)

    def send_data(self, own, remote, data, port=0):
        for i in range(0, len(data), MAX_DATA):
            self.send('D', own, remote, data[i:i + MAX_DATA], pid=0xF0, port=port)

    def receive_data(self, remote, count, timeout=30.0):
        """At least `count` bytes of D frames from `remote`; returns (bytes, arrival of the last)."""
        got, last, end = b'', None, time.monotonic() + timeout
        while len(got) < count:
            f = self.wait('D', lambda f: f.call_from == remote, max(0.0, end - time.monotonic()))
            got += f.data
            last = f.when
        return got, last

    def receive_until(self, remote, needle, timeout=30.0):
        got, end = b'', time.monotonic() + timeout
        while needle not in got:
            got += self.wait('D', lambda f: f.call_from == remote, max(0.0, end - time.monotonic())).data
        return got

    def send_ui(self, own, dest, text, digis=(), port=0):
        """M (or V with digipeaters): PID F0, the information cut at its first NUL by the engine."""
        if digis:
            data = bytes([len(digis)]) + b''.join(d.encode().ljust(10, b'\0') for d in digis) + text
            self.send('V', own, dest, data, pid=0xF0, port=port)
        else:
            self.send('M', own, dest, text, pid=0xF0, port=port)

    def send_raw(self, frame, port=0):
        """K: an AX.25 frame without flags and FCS, sent byte for byte."""
        self.send('K', data=b'\0' + frame, port=port)

    def toggle_raw_monitor(self):
        self.send('k')  # no answer: the caller keeps the state

    def outstanding(self, own, remote, port=0, timeout=5.0):
        """Y: the link's frames not yet acknowledged (queued and sent)."""
        self.send('Y', own, remote, port=port)
        f = self.wait('Y', lambda f: f.call_from == own and f.call_to == remote, timeout)
        return struct.unpack('<I', f.data[:4])[0]


# --- AX.25 frames as the raw monitor gives them (no flags, no FCS)
def encode_address(call, last=False, command=False):
    name, _, ssid = call.partition('-')
    out = bytes((ord(c) << 1) for c in name.upper().ljust(6))
    return out + bytes([0x60 | (int(ssid or 0) << 1) | (0x80 if command else 0) | (1 if last else 0)])


def decode_address(raw):
    name = ''.join(chr(b >> 1) for b in raw[:6]).rstrip()
    ssid = (raw[6] >> 1) & 15
    return name + ('-%d' % ssid if ssid else ''), bool(raw[6] & 0x80)


def decode_frame(frame):
    """(source, destination, [(digi, repeated)], control, pid or None, info)."""
    dest, _ = decode_address(frame[0:7])
    src, _ = decode_address(frame[7:14])
    i, digis = 14, []
    last = frame[13] & 1
    while not last and i + 7 <= len(frame):
        call, h = decode_address(frame[i:i + 7])
        digis.append((call, h))
        last = frame[i + 6] & 1
        i += 7
    control = frame[i]
    i += 1
    pid = None
    if control & 0x01 == 0 or (control & 0xEF) == 0x03:  # I or UI frames carry a PID
        pid = frame[i]
        i += 1
    return src, dest, digis, control, pid, frame[i:]


def ui_frame(src, dest, info, digis=(), pid=0xF0):
    out = encode_address(dest, command=True) + encode_address(src, last=not digis)
    for n, d in enumerate(digis):
        out += encode_address(d, last=n == len(digis) - 1)
    return out + bytes([0x03, pid]) + info
