#!/usr/bin/env python3
"""Our AX.25 link layer against Dire Wolf's own, on the same lab and the same far station.

ours:   zel.dll with the node library on engine A's KISS port (lab_host under Wine, own call N0AAA),
        its zel32.ini naming only the engine's kind, host and port: the connected mode is our link
        layer with its defaults;
theirs: a plain AGW client on engine A (own call N0AAA-6): the connected mode is Dire Wolf's.
The far station is a plain AGW client of engine B (N0BBB) in both cases, a Dire Wolf link layer.
The two take turns within each round (the first alternates) and move the same bytes the same way:
  connect: from the connect request to the first byte of a short line at B (ours: the host's
           C command, "C N0BBB" and the line written at once; theirs: C, CONNECTED, the line);
  A to B:  256-byte writes at once on A, to the last byte at B (our link layer sending);
  B to A:  256-byte writes at once on B, to the last byte at A (our link layer receiving).
Set-ups (a clean path: one lab start for its rounds; a lossy one: a lab start per seed, one round each):
  9600 Bd full duplex (the lab as it is: TXDELAY 10, TXTAIL 2, FULLDUP ON), clean and LOSS=0.1;
  1200 Bd half duplex (FULLDUP OFF in both engines, Dire Wolf's default TXDELAY and TXTAIL), clean
           and LOSS=0.1;
  a far station set to v2.0 (B's config: V20 for both of A's calls; B makes the link) at 9600 Bd;
  connects only at 1200 Bd half duplex, two lab starts, one with each side first: the engines' channel
           access (p-persistence) draws the same slots in every lab start, so in one lab each side meets
           whichever slots its turn brings, and over the two each side has had every turn once.
The lost transmissions and key-ups of each transfer come from the relay's log.
Figures only: nothing here fails on them; a transfer that does not finish is reported as such.
Usage: kiss_bench.py [WIN32_BUILD] [SET-UP...]   (9600, 9600-loss, 1200, 1200-loss, v20, 1200-connect;
  default all)
  KIV_BENCH_SCALE=0.3: fewer rounds and seeds, fewer bytes; KIV_BENCH_KEEP=DIR keeps each lab's logs
  (both engines' out.log, relay.log, the node library's log, transfers.txt: when each transfer ran) in DIR."""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'lab'))
from agw_client import AgwClient  # noqa: E402
from lab import Lab, LabHost, log, node_folder, require_agw_library, win32_build  # noqa: E402

SCALE = float(os.environ.get('KIV_BENCH_SCALE', '1') or 1)
KEEP = os.environ.get('KIV_BENCH_KEEP')
WRITE = 256  # bytes per write on either side, as a mailbox's forwarding writes them
FAST = ('TXDELAY 10', 'TXTAIL 2')


def scaled(count):
    return max(WRITE * 4, int(count * SCALE))


def pattern(n, salt):
    return bytes((i * 7 + i // 256 + salt) % 256 for i in range(n))  # every value, no short period


class Setup:
    def __init__(self, name, label, baud, extra, loss, runs, transfers, extra_b=(), far_calls=False, starts=1):
        """runs: the seeds of the lab starts, one round each (the clean path: one lab, several rounds);
        transfers: (direction, bytes) moved on each link; far_calls: B makes the link; starts: lab
        starts of the clean path's rounds, each side first in turn."""
        self.name, self.label, self.baud, self.extra, self.loss = name, label, baud, extra, loss
        self.runs, self.transfers, self.extra_b, self.far_calls = runs, transfers, extra_b, far_calls
        self.starts = starts


def setups():
    rounds = max(1, round(3 * SCALE))
    seeds = list(range(1, max(2, round(3 * SCALE)) + 1))
    clean = [None] * rounds
    return [
        Setup('9600', '9600 Bd full duplex, clean path', 9600, FAST, 0.0, clean,
              [('A->B', scaled(10000)), ('B->A', scaled(10000))]),
        Setup('9600-loss', '9600 Bd full duplex, LOSS=0.1', 9600, FAST, 0.1, seeds,
              [('A->B', scaled(4000)), ('B->A', scaled(4000))]),
        Setup('1200', '1200 Bd half duplex, clean path', 1200, ('FULLDUP OFF',), 0.0, clean,
              [('A->B', scaled(5000)), ('B->A', scaled(5000))]),
        Setup('1200-loss', '1200 Bd half duplex, LOSS=0.1', 1200, ('FULLDUP OFF',), 0.1, seeds,
              [('A->B', scaled(2048)), ('B->A', scaled(2048))]),
        Setup('v20', '9600 Bd full duplex, far station set to v2.0', 9600, FAST, 0.0, clean,
              [('A->B', scaled(4000)), ('B->A', scaled(4000))], extra_b=('V20 N0AAA', 'V20 N0AAA-6'),
              far_calls=True),
        Setup('1200-connect', '1200 Bd half duplex, connects only, each side first in one of two lab starts', 1200,
              ('FULLDUP OFF',), 0.0, [None] * max(1, round(5 * SCALE)), [], starts=2),
    ]


class Ours:
    call = 'N0AAA'

    def __init__(self, build, lab, b):
        engine = 'kind = kiss-tcp\nhost = 127.0.0.1\nport = %d' % lab.kiss_port
        self.folder = node_folder(build, os.path.join(lab.dir, 'nodeA'), None, [self.call], engine=engine)
        self.host, self.b, self.channel = LabHost(build, self.folder), b, None
        assert self.host.do('open 4 N0AAA 1') == 1

    def connect(self):
        """Our link layer calls B; the time to the first byte at B."""
        self.b.drop('DdC')
        self.channel = 2
        t0 = time.monotonic()
        self.host.post('cmd 2 C')
        self.host.post('data 2 ' + b'C N0BBB\r'.hex())
        self.host.post('data 2 ' + b'first\r'.hex())
        f = self.b.wait('D', lambda f: f.call_from == self.call, 60)
        self.host.data_until(2, b'CONNECTED')
        return f.when - t0

    def answer(self):
        """B calls our link layer; the time to B's CONNECTED."""
        self.b.drop('DdC')
        self.channel = 1
        t0 = time.monotonic()
        self.b.connect('N0BBB', self.call)
        up = self.b.wait_link(self.call, 60)
        assert up.kind == 'C', 'B could not link to our link layer: %r' % up.data
        self.host.command_event('(1) CONNECTED to N0BBB', 20)
        return up.when - t0

    def send(self, data, timeout):
        t0 = time.monotonic()
        for i in range(0, len(data), WRITE):
            self.host.post('data %d %s' % (self.channel, data[i:i + WRITE].hex()))
        got, last = self.b.receive_data(self.call, len(data), timeout)
        assert got == data, 'our bytes arrived changed'
        return t0, last

    def receive(self, data, timeout):
        t0 = time.monotonic()
        for i in range(0, len(data), WRITE):
            self.b.send_data('N0BBB', self.call, data[i:i + WRITE])
        got, last, end = b'', None, t0 + timeout
        while len(got) < len(data):
            e = self.host.wait_event(lambda e: e.kind == 'DATA' and e.channel == self.channel,
                                     end - time.monotonic(), '%d bytes from B' % len(data))
            got, last = got + e.data, e.when
        assert got == data, 'B\'s bytes arrived changed'
        return t0, last

    def disconnect(self):
        self.host.do('cmd %d D' % self.channel)
        self.b.wait('d', lambda f: f.call_from == self.call, 60)
        self.host.command_event('(%d) DISCONNECTED fm ZEL' % self.channel, 60)
        self.host.events = []

    def keep_logs(self, dest):
        shutil.copy(os.path.join(self.folder, 'zel32.log'), dest)

    def close(self):
        self.host.quit()


class Theirs:
    call = 'N0AAA-6'

    def __init__(self, lab, b):
        self.a, self.b = AgwClient(lab.port_a), b
        assert self.a.register(self.call)

    def connect(self):
        self.b.drop('DdC')
        self.a.drop('DdC')
        t0 = time.monotonic()
        self.a.connect(self.call, 'N0BBB')
        assert self.a.wait_link('N0BBB', 60).kind == 'C'
        self.a.send_data(self.call, 'N0BBB', b'first\r')
        f = self.b.wait('D', lambda f: f.call_from == self.call, 60)
        return f.when - t0

    def answer(self):
        self.b.drop('DdC')
        self.a.drop('DdC')
        t0 = time.monotonic()
        self.b.connect('N0BBB', self.call)
        up = self.b.wait_link(self.call, 60)
        assert up.kind == 'C' and self.a.wait_link('N0BBB', 20).kind == 'C'
        return up.when - t0

    def send(self, data, timeout):
        t0 = time.monotonic()
        for i in range(0, len(data), WRITE):
            self.a.send_data(self.call, 'N0BBB', data[i:i + WRITE])
        got, last = self.b.receive_data(self.call, len(data), timeout)
        assert got == data
        return t0, last

    def receive(self, data, timeout):
        t0 = time.monotonic()
        for i in range(0, len(data), WRITE):
            self.b.send_data('N0BBB', self.call, data[i:i + WRITE])
        got, last = self.a.receive_data('N0BBB', len(data), timeout)
        assert got == data
        return t0, last

    def disconnect(self):
        self.a.drop('d')
        self.a.disconnect(self.call, 'N0BBB')
        self.a.wait('d', lambda f: f.call_from == 'N0BBB', 60)
        self.b.wait('d', lambda f: f.call_from == self.call, 60)

    def keep_logs(self, dest):
        pass

    def close(self):
        self.a.close()


def transfer_timeout(setup, count):
    # Generous: several times Dire Wolf's own time on the path; a transfer past it is reported unfinished.
    rate = 120 if setup.baud == 1200 else 900
    return 60 + 8 * count / rate


def one_lab(build, setup, seed, order, rounds, figures, start=None):
    """One lab start: `rounds` rounds of both link layers; figures[side][what] gets each round's."""
    with Lab(baud=setup.baud, extra=setup.extra, extra_b=setup.extra_b, kiss=True, loss=setup.loss,
             loss_seed=seed or 1) as lab:
        b = AgwClient(lab.port_b)
        assert b.register('N0BBB')
        sides = {'ours': Ours(build, lab, b), 'theirs': Theirs(lab, b)}
        marks = []  # side, round, what (connect, A->B, B->A), bytes, start and end on the monotonic clock
        try:
            time.sleep(2)  # the KISS connection and the AGW registrations settle
            for rnd in range(rounds):
                names = order if rnd % 2 == 0 else order[::-1]
                for name in names:
                    side, f = sides[name], figures[name]
                    asked = time.monotonic()
                    up = side.answer() if setup.far_calls else side.connect()
                    f['connect'].append(up)
                    marks.append('%s %d connect 0 %.3f %.3f' % (name, rnd + 1, asked, asked + up))
                    notes = []
                    for direction, count in setup.transfers:
                        time.sleep(1)  # the link's opening exchange (XID) is over
                        data = pattern(count, 1 if direction == 'A->B' else 101)
                        move = side.send if direction == 'A->B' else side.receive
                        try:
                            t0, last = move(data, transfer_timeout(setup, count))
                            took = last - t0
                        except TimeoutError as e:
                            log('%s %s %s: did not finish: %s' % (setup.name, name, direction, e))
                            f[direction].append(None)
                            f['lost ' + direction].append(None)
                            raise
                        counts = lab.transmissions(t0, last)
                        marks.append('%s %s %s %d %.3f %.3f' % (name, rnd + 1, direction, count, t0, last))
                        f[direction].append(count / took)
                        f['lost ' + direction].append(counts['A->B'][1] + counts['B->A'][1])
                        notes.append('%s %d bytes %.2f s (%.0f B/s), key-ups A->B %d B->A %d, lost %d/%d' %
                                     (direction, count, took, count / took, counts['A->B'][0], counts['B->A'][0],
                                      counts['A->B'][1], counts['B->A'][1]))
                    if not setup.transfers:
                        time.sleep(1.5)  # the opening exchange (XID) ends before the link does
                    side.disconnect()
                    time.sleep(1)
                    log('%s seed %s round %d %s: %s %.2f s; %s' %
                        (setup.name, seed, rnd + 1, name, 'link up' if setup.far_calls else 'connect to first byte',
                         up, '; '.join(notes)))
        finally:
            for side in sides.values():
                side.close()
            b.close()
            if KEEP:
                dest = os.path.join(KEEP, '%s-%s' % (setup.name, seed or 'clean') + ('-%d' % start if start else ''))
                os.makedirs(dest, exist_ok=True)
                for what in ('A/out.log', 'B/out.log', 'relay.log'):
                    shutil.copy(os.path.join(lab.dir, what), os.path.join(dest, what.replace('/', '-')))
                sides['ours'].keep_logs(dest)
                with open(os.path.join(dest, 'transfers.txt'), 'w') as f:
                    f.write(''.join(m + '\n' for m in marks))


def load():
    return subprocess.run(['uptime'], stdout=subprocess.PIPE, text=True).stdout.split('load average:')[-1].strip()


def run_setup(build, setup):
    what = ['connect'] + [d for d, _ in setup.transfers] + ['lost ' + d for d, _ in setup.transfers]
    figures = {side: {w: [] for w in what} for side in ('ours', 'theirs')}
    loads = [load()]
    if setup.runs[0] is None:
        runs = [(None, len(setup.runs))] * setup.starts
    else:
        runs = [(seed, 1) for seed in setup.runs]
    for i, (seed, rounds) in enumerate(runs):
        try:
            order = ['ours', 'theirs'] if i % 2 == 0 else ['theirs', 'ours']
            one_lab(build, setup, seed, order, rounds, figures, i + 1 if setup.starts > 1 else None)
        except (TimeoutError, AssertionError, ConnectionError) as e:
            log('%s seed %s: the round ended early: %r' % (setup.name, seed, e))
        loads.append(load())
    return figures, loads


def median(values):
    done = [v for v in values if v is not None]
    return statistics.median(done) if done else None


def rows_of(setup, figures, loads):
    ours, theirs = figures['ours'], figures['theirs']
    note = 'load %s; %d rounds each' % (' / '.join(loads), len(ours['connect']))
    rows = []
    for direction, count in setup.transfers:
        label = '%s: %d bytes %s, %s' % (setup.label, count, direction,
                                         'our link layer sending' if direction == 'A->B' else 'our link layer receiving')
        extra = ''
        if setup.loss:
            extra = '; lost transmissions per round: ours %s, theirs %s' % (
                ','.join('-' if v is None else str(v) for v in ours['lost ' + direction]),
                ','.join('-' if v is None else str(v) for v in theirs['lost ' + direction]))
        extra += '; B/s per round: ours %s, theirs %s' % tuple(
            ','.join('-' if v is None else '%.0f' % v for v in side[direction]) for side in (ours, theirs))
        unfinished = sum(v is None for v in ours[direction]) + sum(v is None for v in theirs[direction])
        if unfinished:
            extra += '; %d transfers did not finish' % unfinished
        rows.append((label + ' (B/s, median)', median(ours[direction]), median(theirs[direction]), '>= 1.0',
                     note + extra))
    note += '; s per round: ours %s, theirs %s' % tuple(','.join('%.2f' % v for v in side['connect'])
                                                      for side in (ours, theirs))
    rows.append(('%s: %s (s, median)' % (setup.label, 'link up at B' if setup.far_calls else 'connect to first byte'),
                 median(ours['connect']), median(theirs['connect']), '<= 1.05' if not setup.far_calls else '-', note))
    return rows


def main():
    build = win32_build(sys.argv)
    require_agw_library(build)
    wanted = sys.argv[2:] or [s.name for s in setups()]
    rows = []
    for setup in setups():
        if setup.name in wanted:
            figures, loads = run_setup(build, setup)
            rows += rows_of(setup, figures, loads)
    for label, ours, theirs, target, note in rows:
        if ours is None or theirs is None:
            print('RESULT\twine\t%s\t%s\t%s\t-\t%s\t%s' % (label, ours, theirs, target, note), flush=True)
            continue
        ratio = ours / theirs
        print('RESULT\twine\t%s\t%.3f\t%.3f\t%.2f\t%s\tbaseline: Dire Wolf\'s own link layer (AGW client), '
              '%s, bench/kiss' % (label, ours, theirs, ratio, target, note), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
