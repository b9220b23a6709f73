#!/usr/bin/env python3
"""Where the air time of each transfer went, from a lab folder kept by kiss_bench.py (KIV_BENCH_KEEP).

For each connect and transfer in transfers.txt, from relay.log (each transmission's start and end on the air):
the key-ups and air time of each direction, how long each side took to answer the other (from the
end of the other's transmission to the start of its own, when it was the next to speak), and the
quiet spells of the channel longer than 0.5 s (a side waiting: a delayed acknowledgement, T1).
Usage: air_report.py KEPT_LAB_FOLDER..."""
import os
import statistics
import sys


def transmissions(folder):
    """[(direction, start, end, lost)] in order of start."""
    starts, out = {}, []
    for line in open(os.path.join(folder, 'relay.log')):
        w = line.split()
        if len(w) != 6 or w[1] != 'transmission':
            continue
        key, when = (w[0], w[2]), float(w[5])
        if w[3] in ('lost', 'passed'):
            starts[key] = (when, w[3] == 'lost')
        elif w[3] == 'ended' and key in starts:
            start, lost = starts.pop(key)
            out.append((w[0], start, when, lost))
    return sorted(out, key=lambda t: t[1])


def spread(values):
    if not values:
        return '-'
    return '%d, median %.2f s, max %.2f s' % (len(values), statistics.median(values), max(values))


def report(folder):
    txs = transmissions(folder)
    for line in open(os.path.join(folder, 'transfers.txt')):
        side, rnd, direction, count, t0, t1 = line.split()
        t0, t1 = float(t0), float(t1)
        inside = [t for t in txs if t0 <= t[1] <= t1]
        what = 'connect to first byte' if direction == 'connect' else '%s bytes %s' % (count, direction)
        print('%s: %s round %s, %s, %.2f s' % (os.path.basename(folder), side, rnd, what, t1 - t0))
        for d in ('A->B', 'B->A'):
            mine = [t for t in inside if t[0] == d]
            air = sum(t[2] - t[1] for t in mine)
            print('  %s: %d key-ups (%d lost), %.2f s on the air, %.2f s each on average' %
                  (d, len(mine), sum(t[3] for t in mine), air, air / len(mine) if mine else 0))
        answers = {'A->B': [], 'B->A': []}
        for prev, nxt in zip(inside, inside[1:]):
            if prev[0] != nxt[0] and nxt[1] >= prev[2]:
                answers[nxt[0]].append(nxt[1] - prev[2])
        print('  A answers B after: %s' % spread(answers['A->B']))
        print('  B answers A after: %s' % spread(answers['B->A']))
        quiet, busy_until = [], t0
        for t in inside:
            if t[1] - busy_until > 0.5:
                quiet.append((busy_until - t0, t[1] - busy_until, t[0]))
            busy_until = max(busy_until, t[2])
        if t1 - busy_until > 0.5:
            quiet.append((busy_until - t0, t1 - busy_until, 'end'))
        print('  quiet spells > 0.5 s: %s' % (', '.join('at %.1f s %.2f s (then %s)' % q for q in quiet) or 'none'))


def main():
    for folder in sys.argv[1:]:
        report(folder)
    return 0


if __name__ == '__main__':
    sys.exit(main())
