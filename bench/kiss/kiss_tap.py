"""A KISS TCP pass-through between our node library and engine A that notes when each frame crossed.

It listens on a loopback port of its own, connects each client it accepts to the engine's KISS port
and copies bytes both ways as they come (no buffering beyond one read), writing a line per KISS frame:
    <monotonic time> <to-engine|from-engine> <kind> <bytes>
kind is the AX.25 frame type read from the first control byte (I, RR, RNR, REJ, SREJ, SABM, SABME,
UA, DM, DISC, FRMR, XID, UI, TEST), with P/F when set (not for I frames), or 'cmd-N' for a KISS command other than data.
The times are those of time.monotonic(), the clock of relay.log and transfers.txt, so a frame can be
followed from the air (relay.log) into our process and back: the UA arriving at our socket, our next
frame handed to the engine, that frame's transmission starting on the air."""
import socket
import threading
import time

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD
U_KINDS = {0x2F: 'SABM', 0x6F: 'SABME', 0x63: 'UA', 0x0F: 'DM', 0x43: 'DISC', 0x87: 'FRMR', 0xAF: 'XID',
           0x03: 'UI', 0xE3: 'TEST'}
S_KINDS = {0x01: 'RR', 0x05: 'RNR', 0x09: 'REJ', 0x0D: 'SREJ'}


def frame_kind(frame):
    """The type of one unescaped KISS frame (command byte first)."""
    if not frame:
        return 'empty'
    if frame[0] & 0x0F:
        return 'cmd-%d' % (frame[0] & 0x0F)
    ax25 = frame[1:]
    end = next((i for i in range(6, len(ax25), 7) if ax25[i] & 1), None)  # last address byte
    if end is None or end + 1 >= len(ax25):
        return 'short'
    control = ax25[end + 1]
    if control & 1 == 0:
        return 'I'  # modulo 8 or 128 cannot be told from the frame alone
    pf = ' P/F' if control & 0x10 else ''  # modulo 128 has it in the second byte of S frames: not shown
    if control & 3 == 1:
        return S_KINDS.get(control & 0x0F, 'S?') + pf
    return U_KINDS.get(control & 0xEF, 'U?') + pf


class KissTap:
    def __init__(self, engine_port, log_path):
        self.engine_port = engine_port
        self.log = open(log_path, 'w', buffering=1)
        self.lock = threading.Lock()
        self.server = socket.socket()
        self.server.bind(('127.0.0.1', 0))
        self.server.listen(2)
        self.port = self.server.getsockname()[1]
        self.sockets = [self.server]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            engine = socket.create_connection(('127.0.0.1', self.engine_port))
            for s in (client, engine):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.sockets += [client, engine]
            threading.Thread(target=self._copy, args=(client, engine, 'to-engine'), daemon=True).start()
            threading.Thread(target=self._copy, args=(engine, client, 'from-engine'), daemon=True).start()

    def _copy(self, src, dst, direction):
        frame, escaped = bytearray(), False
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b''
            now = time.monotonic()
            if not data:
                for s in (src, dst):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                return
            dst.sendall(data)
            for byte in data:
                if byte == FEND:
                    if frame:
                        with self.lock:
                            self.log.write('%.3f %s %s %d\n' % (now, direction, frame_kind(frame), len(frame) - 1))
                    frame = bytearray()
                elif escaped:
                    frame.append(FEND if byte == TFEND else FESC if byte == TFESC else byte)
                    escaped = False
                elif byte == FESC:
                    escaped = True
                else:
                    frame.append(byte)

    def close(self):
        for s in self.sockets:
            try:
                s.close()
            except OSError:
                pass
        self.log.close()
