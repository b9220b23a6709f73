#!/usr/bin/env python3
"""Node library over an AGW engine: zel.dll with the AGW zel32.dll in the scripted host under
Wine on engine A, side by side in one run with a plain AGW client on the same engine doing the
same work; a plain client on engine B is the far station for both (it echoes "ping" lines).

  connect: from the host's C command (SessionControl), followed at once by "C N0BBB" and a
           short line, to that line's first byte at B; the plain client sends C, waits for
           the engine's CONNECTED and sends the line
  round trip: a short line to B and its echo back, per line
  2000 bytes: eight 256-byte writes (the host's largest) to the last byte at B

Runs on the lab at 9600 baud with TXDELAY 10, where air time is a few hundred milliseconds;
the ratio library/plain client should stay near 1. Figures only: nothing here fails on them.
Usage: agw_bench.py [WIN32_BUILD]     KIV_BENCH_SCALE=0.1 for fewer repetitions."""
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'lab'))
from agw_client import AgwClient  # noqa: E402
from lab import Lab, LabHost, log, node_folder, require_agw_library, win32_build  # noqa: E402

SCALE = float(os.environ.get('KIV_BENCH_SCALE', '1') or 1)
CONNECTS = max(2, int(5 * SCALE))
TRIPS = max(5, int(20 * SCALE))
BULKS = max(2, int(4 * SCALE))
BULK = bytes(0x20 + (i * 7) % 95 for i in range(2000))


class Echo(threading.Thread):
    """At B: every D frame that starts with b'ping' goes back to its sender."""

    def __init__(self, b):
        super().__init__(daemon=True)
        self.b, self.running = b, True

    def run(self):
        while self.running:
            try:
                f = self.b.wait('D', lambda f: f.data.startswith(b'ping'), 0.5)
            except TimeoutError:
                continue
            except ConnectionError:
                return
            self.b.send_data('N0BBB', f.call_from, f.data)


class LibrarySide:
    """The host's channel 2 through zel.dll and the AGW library; own call N0AAA-5."""
    call = 'N0AAA-5'

    def __init__(self, host, b):
        self.host, self.b = host, b

    def connect_to_first_byte(self):
        self.b.drop('D')
        self.host.do('cmd 2 I ' + self.call)  # the driver goes back to the port's call after each link
        t0 = time.monotonic()
        self.host.post('cmd 2 C')
        self.host.post('data 2 ' + b'C N0BBB\r'.hex())
        self.host.post('data 2 ' + b'first\r'.hex())
        f = self.b.wait('D', lambda f: f.call_from == self.call, 60)
        took = f.when - t0
        self.host.data_until(2, b'CONNECTED')
        return took

    def round_trip(self, n):
        line = b'ping %d\r' % n
        t0 = time.monotonic()
        self.host.post('data 2 ' + line.hex())
        _, last = self.host.data_until(2, line)
        return last - t0

    def bulk(self):
        t0 = time.monotonic()
        for i in range(0, len(BULK), 256):
            self.host.post('data 2 ' + BULK[i:i + 256].hex())
        got, last = self.b.receive_data(self.call, len(BULK), 60)
        assert got == BULK, 'the library\'s 2000 bytes arrived changed'
        return last - t0

    def disconnect(self):
        self.host.do('cmd 2 D')  # the host's disconnect ends the radio link and the session
        self.b.wait('d', lambda f: f.call_from == self.call, 30)
        self.host.command_event('(2) DISCONNECTED fm ZEL')
        self.host.events = []


class PlainSide:
    """A plain AGW client on engine A; own call N0AAA-6."""
    call = 'N0AAA-6'

    def __init__(self, port, b):
        self.a, self.b = AgwClient(port), b

    def connect_to_first_byte(self):
        self.b.drop('D')
        t0 = time.monotonic()
        self.a.connect(self.call, 'N0BBB')
        up = self.a.wait_link('N0BBB', 60)
        assert up.kind == 'C', up
        self.a.send_data(self.call, 'N0BBB', b'first\r')
        f = self.b.wait('D', lambda f: f.call_from == self.call, 60)
        return f.when - t0

    def round_trip(self, n):
        line = b'ping %d\r' % n
        t0 = time.monotonic()
        self.a.send_data(self.call, 'N0BBB', line)
        got = b''
        while line not in got:
            f = self.a.wait('D', lambda f: f.call_from == 'N0BBB', 30)
            got += f.data
        return f.when - t0

    def bulk(self):
        t0 = time.monotonic()
        for i in range(0, len(BULK), 256):
            self.a.send_data(self.call, 'N0BBB', BULK[i:i + 256])
        got, last = self.b.receive_data(self.call, len(BULK), 60)
        assert got == BULK
        return last - t0

    def disconnect(self):
        self.a.disconnect(self.call, 'N0BBB')
        self.a.wait('d', lambda f: f.call_from == 'N0BBB', 30)
        self.b.wait('d', lambda f: f.call_from == self.call, 30)


def main():
    build = win32_build(sys.argv)
    require_agw_library(build)
    figures = {}
    with Lab() as lab:
        host = LabHost(build, node_folder(build, os.path.join(lab.dir, 'nodeA'), lab.port_a, ['N0AAA']))
        b = AgwClient(lab.port_b)
        try:
            assert host.do('open 4 N0AAA 1') == 1
            assert b.register('N0BBB')
            echo = Echo(b)
            echo.start()
            sides = {'library': LibrarySide(host, b), 'plain': PlainSide(lab.port_a, b)}
            time.sleep(2)  # both engine connections past their first slow answer
            for name in sides:
                figures[name] = {'connect': [], 'trip': [], 'bulk': []}
            # Each repetition runs both sides in turn, so that both see the same channel and load.
            for rep in range(max(CONNECTS, BULKS)):
                for name, side in sides.items():
                    f = figures[name]
                    f['connect'].append(side.connect_to_first_byte())
                    time.sleep(1)  # the link's parameter exchange is over
                    for n in range(TRIPS // CONNECTS + 1):
                        f['trip'].append(side.round_trip(n))
                    if rep < BULKS:
                        f['bulk'].append(side.bulk())
                    side.disconnect()
                    log('%s, run %d: connect %.3f s, round trip median %.3f s, 2000 bytes %s' %
                        (name, rep + 1, f['connect'][-1], statistics.median(f['trip']),
                         '%.3f s' % f['bulk'][-1] if rep < BULKS else '-'))
            echo.running = False
        finally:
            host.quit()
            b.close()
    labels = {'connect': 'AGW lab 9600 Bd: C command to first byte at the far side (s, median)',
              'trip': 'AGW lab 9600 Bd: short line round trip (s, median)',
              'bulk': 'AGW lab 9600 Bd: 2000 bytes one way (s, median)'}
    for key, label in labels.items():
        lib, plain = statistics.median(figures['library'][key]), statistics.median(figures['plain'][key])
        print('RESULT\twine\t%s\t%.3f\t%.3f\t%.2f\t<= 1.1\tbaseline: plain AGW client, %d runs each, bench/agw' %
              (label, lib, plain, lib / plain, len(figures['library'][key])), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
