#!/usr/bin/env python3
"""The lab itself, with two plain AGW clients and no code of ours in the path: a link from A to
B carries data both ways, Y drains to 0, a UI frame and a raw K frame from A are heard at B in
the raw monitor byte for byte, and the link ends on both sides. When this fails, the lab (the
engines, the audio relay, the machine's load) is at fault, not the node library."""
import sys
import time

from agw_client import AgwClient, decode_frame, ui_frame
from lab import Lab, log


def check(cond, what):
    log(('ok   ' if cond else 'FAIL ') + what)
    if not cond:
        raise AssertionError(what)


def main():
    with Lab() as lab:
        a, b = AgwClient(lab.port_a), AgwClient(lab.port_b)
        check(a.register('N0AAA') and b.register('N0BBB'), 'both register')
        b.toggle_raw_monitor()
        t = time.monotonic()
        a.connect('N0AAA', 'N0BBB')
        up = a.wait_link('N0BBB')
        check(up.kind == 'C' and up.data.startswith(b'*** CONNECTED With Station N0BBB'),
              'A linked (%.2f s): %r' % (time.monotonic() - t, up.data))
        check(b.wait_link('N0AAA').data.startswith(b'*** CONNECTED To Station N0AAA'), 'B sees the link')
        for src, dst, me, peer in ((a, b, 'N0AAA', 'N0BBB'), (b, a, 'N0BBB', 'N0AAA')):
            msg = bytes(range(256)) * 8
            t = time.monotonic()
            src.send_data(me, peer, msg)
            got, _ = dst.receive_data(me, len(msg))
            check(got == msg, '2048 bytes %s -> %s (%.2f s)' % (me, peer, time.monotonic() - t))
            end = time.monotonic() + 20
            while src.outstanding(me, peer) and time.monotonic() < end:
                time.sleep(0.1)
            check(src.outstanding(me, peer) == 0, 'Y of %s drains to 0' % me)
        b.drop('K')
        a.send_ui('N0AAA', 'CQ', b'lab check\r', digis=('WIDE1-1',))
        raw = ui_frame('N0AAA', 'BEACON', b'\x01\x00binary\xff\r', pid=0xCF)
        a.send_raw(raw)
        heard = [b.wait('K', lambda f: f.call_from == 'N0AAA' and f.call_to in ('CQ', 'BEACON')) for _ in range(2)]
        heard.sort(key=lambda f: f.call_to)
        check(heard[0].data[1:] == raw, 'raw K frame heard byte for byte')
        src, dest, digis, control, pid, info = decode_frame(heard[1].data[1:])
        check((src, dest, [d for d, _ in digis], control, pid, info) ==
              ('N0AAA', 'CQ', ['WIDE1-1'], 0x03, 0xF0, b'lab check\r'), 'M/V UI frame heard: %r' % (heard[1],))
        a.disconnect('N0AAA', 'N0BBB')
        check(a.wait_link('N0BBB').kind == 'd' and b.wait('d', lambda f: f.call_from == 'N0AAA').kind == 'd',
              'the link ends on both sides')
        a.close()
        b.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
