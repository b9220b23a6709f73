#!/usr/bin/env python3
"""Our AX.25 link layer against Dire Wolf's own, on the same lab and the same far station.

ours:   zel.dll with the node library set to `kind = kiss-tcp` on engine A's KISS port (lab_host
        under Wine, own call N0AAA); the connected mode is our link layer;
theirs: a plain AGW client on engine A (own call N0AAA-6); the connected mode is Dire Wolf's.
The far station is a plain AGW client of engine B (N0BBB) in both cases, so the receiving link
layer is Dire Wolf's in both. The two take turns within each round.
  connect: from the connect request to the first byte of a short line at B (ours: the host's
           C command, "C N0BBB" and the line written at once; theirs: C, CONNECTED, the line)
  10,000 bytes: 256-byte writes at once, to the last byte at B (one way, A to B)
On the lab at 9600 baud, TXDELAY 10: a clean path with our default window and with window 7,
and LOSS=0.1 with window 7.
Figures only: nothing here fails on them.
Usage: kiss_bench.py [WIN32_BUILD]     KIV_BENCH_SCALE=0.5 for fewer rounds."""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'lab'))
from agw_client import AgwClient  # noqa: E402
from lab import Lab, LabHost, log, node_folder, require_agw_library, win32_build  # noqa: E402

SCALE = float(os.environ.get('KIV_BENCH_SCALE', '1') or 1)
ROUNDS = max(2, int(3 * SCALE))
DATA = bytes((i * 7 + i // 256) % 256 for i in range(10000))


class Ours:
    call = 'N0AAA'

    def __init__(self, build, lab, b, link):
        engine = 'kind = kiss-tcp\nhost = 127.0.0.1\nport = %d' % lab.kiss_port
        folder = node_folder(build, os.path.join(lab.dir, 'nodeA'), None, ['N0AAA'], engine=engine,
                             extra='\n[kiss]\ntxdelay = 100\nfullduplex = on\n\n[link]\nradio_baud = 9600\n%s\n' % link)
        self.host, self.b = LabHost(build, folder), b
        assert self.host.do('open 4 N0AAA 1') == 1

    def connect_to_first_byte(self):
        self.b.drop('DdC')
        t0 = time.monotonic()
        self.host.post('cmd 2 C')
        self.host.post('data 2 ' + b'C N0BBB\r'.hex())
        self.host.post('data 2 ' + b'first\r'.hex())
        f = self.b.wait('D', lambda f: f.call_from == self.call, 60)
        self.host.data_until(2, b'CONNECTED')
        return f.when - t0

    def bulk(self):
        t0 = time.monotonic()
        for i in range(0, len(DATA), 256):
            self.host.post('data 2 ' + DATA[i:i + 256].hex())
        got, last = self.b.receive_data(self.call, len(DATA), 300)
        assert got == DATA, 'our 10,000 bytes arrived changed'
        return last - t0

    def disconnect(self):
        self.host.do('cmd 2 D')
        self.b.wait('d', lambda f: f.call_from == self.call, 30)
        self.host.command_event('(2) DISCONNECTED fm ZEL')
        self.host.events = []

    def close(self):
        self.host.quit()


class Theirs:
    call = 'N0AAA-6'

    def __init__(self, lab, b):
        self.a, self.b = AgwClient(lab.port_a), b

    def connect_to_first_byte(self):
        self.b.drop('DdC')
        t0 = time.monotonic()
        self.a.connect(self.call, 'N0BBB')
        assert self.a.wait_link('N0BBB', 60).kind == 'C'
        self.a.send_data(self.call, 'N0BBB', b'first\r')
        f = self.b.wait('D', lambda f: f.call_from == self.call, 60)
        return f.when - t0

    def bulk(self):
        t0 = time.monotonic()
        for i in range(0, len(DATA), 256):
            self.a.send_data(self.call, 'N0BBB', DATA[i:i + 256])
        got, last = self.b.receive_data(self.call, len(DATA), 300)
        assert got == DATA
        return last - t0

    def disconnect(self):
        self.a.disconnect(self.call, 'N0BBB')
        self.a.wait('d', lambda f: f.call_from == 'N0BBB', 30)
        self.b.wait('d', lambda f: f.call_from == self.call, 30)

    def close(self):
        self.a.close()


def run_lab(build, loss, link):
    figures = {'ours': {'connect': [], 'bulk': []}, 'theirs': {'connect': [], 'bulk': []}}
    with Lab(kiss=True, loss=loss, loss_seed=7) as lab:
        b = AgwClient(lab.port_b)
        assert b.register('N0BBB')
        sides = {'ours': Ours(build, lab, b, link), 'theirs': Theirs(lab, b)}
        try:
            time.sleep(2)
            for rnd in range(ROUNDS):
                order = ['ours', 'theirs'] if rnd % 2 == 0 else ['theirs', 'ours']
                for name in order:
                    side, f = sides[name], figures[name]
                    f['connect'].append(side.connect_to_first_byte())
                    time.sleep(1)
                    f['bulk'].append(side.bulk())
                    side.disconnect()
                    time.sleep(1)
                    log('LOSS=%.1f %s round %d %s: connect to first byte %.2f s, 10,000 bytes %.2f s' %
                        (loss, link or 'defaults', rnd + 1, name, f['connect'][-1], f['bulk'][-1]))
        finally:
            for side in sides.values():
                side.close()
            b.close()
    return figures


def main():
    build = win32_build(sys.argv)
    require_agw_library(build)
    rows = []
    # Our window: the default (4), and 7, the most modulo 8 allows, which keeps a full-duplex
    # 9600 Bd channel busy while the acknowledgements travel.
    for loss, link in ((0.0, ''), (0.0, 'window = 7'), (0.1, 'window = 7')):
        f = run_lab(build, loss, link)
        ours, theirs = statistics.median(f['ours']['bulk']), statistics.median(f['theirs']['bulk'])
        rows.append(('KISS lab 9600 Bd, LOSS=%.1f, %s: 10,000 bytes one way (B/s, median)' % (loss, link or 'window 4'),
                     10000 / ours, 10000 / theirs, '>= %s' % ('0.95' if loss == 0 else '0.8')))
        if loss == 0 and not link:
            oc, tc = statistics.median(f['ours']['connect']), statistics.median(f['theirs']['connect'])
            rows.append(('KISS lab 9600 Bd: connect to first byte at the far side (s, median)', oc, tc, '<= 1.1'))
    for label, ours, theirs, target in rows:
        print('RESULT\twine\t%s\t%.3f\t%.3f\t%.2f\t%s\tbaseline: Dire Wolf\'s own link layer (AGW client), '
              '%d rounds each, bench/kiss' % (label, ours, theirs, ours / theirs, target, ROUNDS), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
