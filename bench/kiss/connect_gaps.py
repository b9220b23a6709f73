#!/usr/bin/env python3
"""Where a connect's time goes on the lab, ours against Dire Wolf's link layer, one step at a time.

On one lab (default 1200 Bd half duplex), ROUNDS connects of each link layer in turn (the first alternates),
as kiss_bench.py makes them (to the first byte of a short line at B), our node library reaching engine A
through kiss_tap.py. For each connect, from relay.log (the air) and the tap (our socket):
  ours:   our SABME handed to the engine -> on the air; the UA's end on the air -> the UA at our socket
          -> our next frame handed to the engine -> that frame's transmission starting on the air;
  theirs: the UA's end on the air -> engine A's next transmission starting;
and for both the transmissions of the connect and the time to the first byte. The gap from a frame handed
to the engine to its transmission starting is engine A's channel access (and its queue); TXDELAY is
part of the transmission here (the relay sees the preamble as air).
Usage: connect_gaps.py [WIN32_BUILD] [ROUNDS] [BAUD]
  KIV_LAB_EXTRA: config lines for both engines, separated by ';' (default 'FULLDUP OFF'),
  e.g. 'FULLDUP OFF;PERSIST 255;SLOTTIME 1;DWAIT 0' to see what the engines' channel access costs;
  KIV_FIRST=theirs: Dire Wolf's link layer makes the first connect (the engines draw the same random
  slots in every lab start, so swapping the order swaps which side gets which draws)."""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kiss_tap import KissTap  # noqa: E402
from kiss_bench import AgwClient, Lab, Ours, Theirs, log, require_agw_library, win32_build  # noqa: E402


def air(lab):
    """[(direction, start, end)] of every transmission so far."""
    starts, out = {}, []
    for line in lab.relay_log():
        w = line.split()
        if len(w) == 6 and w[1] == 'transmission':
            key = (w[0], w[2])
            if w[3] in ('lost', 'passed'):
                starts[key] = float(w[5])
            elif w[3] == 'ended' and key in starts:
                out.append((w[0], starts.pop(key), float(w[5])))
    return sorted(out, key=lambda t: t[1])


def tapped(path, since):
    out = []
    for line in open(path):
        when, direction, kind = line.split()[:3]
        if float(when) >= since:
            out.append((float(when), direction, kind))
    return out


def first(items, match):
    return next((i for i in items if match(i)), None)


def gaps(lab, tap_log, name, t0, t1):
    """The steps of one connect as text, and the gaps in seconds by name."""
    txs = [t for t in air(lab) if t0 <= t[1] <= t1 + 0.1]
    seq = ' '.join('%s%.2f+%.2f' % (d[0], s - t0, e - s) for d, s, e in txs)  # A0.12+0.53: A keyed up at 0.12 s
    ua = first(txs, lambda t: t[0] == 'B->A')
    found = {}
    if ua:
        after = first(txs, lambda t: t[0] == 'A->B' and t[1] >= ua[2])
        if after:
            found['UA end -> A on air'] = after[1] - ua[2]
        if name == 'ours':
            frames = tapped(tap_log, t0)
            sabme = first(frames, lambda f: f[1] == 'to-engine' and f[2].startswith('SABM'))
            got = sabme and first(frames, lambda f: f[1] == 'from-engine' and f[2].startswith('UA') and f[0] > sabme[0])
            if sabme and txs:
                found['SABME handed -> on air'] = txs[0][1] - sabme[0]
            if got:
                found['UA end -> UA at us'] = got[0] - ua[2]
                nxt = first(frames, lambda f: f[1] == 'to-engine' and f[0] >= got[0])
                if nxt:
                    found['UA at us -> next handed'] = nxt[0] - got[0]
                    if after:
                        found['next handed -> on air'] = after[1] - nxt[0]
                    kinds = [f[2] for f in frames if f[1] == 'to-engine' and nxt[0] <= f[0] <= nxt[0] + 0.05]
                    found['handed'] = '+'.join(kinds)
    return seq, found


def main():
    build = win32_build(sys.argv)
    require_agw_library(build)
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    baud = int(sys.argv[3]) if len(sys.argv) > 3 else 1200
    extra = [x for x in os.environ.get('KIV_LAB_EXTRA', 'FULLDUP OFF').split(';') if x]
    order = ['theirs', 'ours'] if os.environ.get('KIV_FIRST') == 'theirs' else ['ours', 'theirs']
    log('lab: %d Bd, engine lines %s' % (baud, extra))
    figures = {'ours': {}, 'theirs': {}}
    with Lab(baud=baud, extra=extra, kiss=True) as lab:
        tap_log = os.path.join(lab.dir, 'tap.log')
        tap = KissTap(lab.kiss_port, tap_log)

        class Tapped:
            dir, kiss_port = lab.dir, tap.port
        b = AgwClient(lab.port_b)
        assert b.register('N0BBB')
        sides = {'ours': Ours(build, Tapped, b), 'theirs': Theirs(lab, b)}
        try:
            time.sleep(2)
            for rnd in range(rounds):
                for name in (order if rnd % 2 == 0 else order[::-1]):
                    t0 = time.monotonic()
                    try:
                        took = sides[name].connect()
                    except (TimeoutError, AssertionError) as e:
                        log('%s %d: the connect did not reach its first byte: %r' % (name, rnd + 1, e))
                        figures[name].setdefault('failed', []).append(rnd + 1)
                        raise
                    time.sleep(1.5)  # the XID exchange after the first byte is over
                    seq, found = gaps(lab, tap_log, name, t0, t0 + took)
                    f = figures[name]
                    f.setdefault('to first byte', []).append(took)
                    for k, v in found.items():
                        f.setdefault(k, []).append(v)
                    log('%s %d: first byte %.2f s; air %s; %s' % (
                        name, rnd + 1, took, seq,
                        ', '.join('%s %s' % (k, v if isinstance(v, str) else '%.3f' % v) for k, v in found.items())))
                    sides[name].disconnect()
                    time.sleep(1)
        except (TimeoutError, AssertionError):
            pass  # reported with the figures so far
        finally:
            for side in sides.values():
                side.close()
            b.close()
            tap.close()
    for name, f in figures.items():
        for k, v in f.items():
            if k == 'failed':
                print('%s\tconnects that never reached the first byte: rounds %s' % (name, v), flush=True)
            elif v and not isinstance(v[0], str):
                print('%s\t%s\tmedian %.3f s, %.3f-%.3f s (%d)' % (name, k, statistics.median(v), min(v), max(v),
                                                                  len(v)), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
