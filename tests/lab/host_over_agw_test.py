#!/usr/bin/env python3
"""zel.dll over the AGW node library, end to end over the lab's radio path.

The scripted host (lab_host.exe, under Wine) runs zel.dll with the AGW zel32.dll beside it on
engine A (N0AAA); a plain AGW client (agw_client.py) is the far station N0BBB on engine B.
In order: an incoming link and its lines, its AX.25 2.2 frames in the monitor; host data byte for byte (300 and 2000 bytes) with
the send-queue count falling to 0; UI frames both ways; an outgoing link through the node's
command level carrying all 256 one-byte writes; a new connect to the same station at once after
the host's disconnect; engine A restarted in the middle of a link.
Usage: host_over_agw_test.py [WIN32_BUILD]   (exit 77: the AGW node library is not built)"""
import os
import re
import struct
import sys
import time

from agw_client import AgwClient, decode_frame
from lab import Lab, LabHost, log, node_folder, require_agw_library, win32_build

PATTERN = bytes(0x20 + (i * 7) % 95 for i in range(2000))  # printable, no run repeats within 95


def check(cond, what):
    log(('ok   ' if cond else 'FAIL ') + what)
    if not cond:
        raise AssertionError(what)


def host_send(host, channel, data):
    """Host Data writes: the driver takes at most 256 bytes per write."""
    for i in range(0, len(data), 256):
        check(host.do('data %d %s' % (channel, data[i:i + 256].hex())) == 1, 'data write accepted')


def incoming_link(host, b):
    b.connect('N0BBB', 'N0AAA')
    up = b.wait_link('N0AAA', timeout=60)  # the library registers N0AAA about a second after the open
    check(up.kind == 'C', 'B linked to N0AAA: %r' % up.data)
    e = host.command_event('(1) CONNECTED to N0BBB')
    check(e.channel == 1, 'the host sees "(1) CONNECTED to N0BBB" on channel 1')
    b.send_data('N0BBB', 'N0AAA', b'hello host\rsecond line\r')
    got, _ = host.data_until(1, b'second line\r')
    check(got == b'hello host\rsecond line\r', 'B\'s lines arrive as Data events: %r' % got)


def monitor_of_a_v22_link(host):
    """B's engine links in with AX.25 2.2: the monitor names its SABME and reads its I frames with
    two-byte control fields (N(R).N(S)), the PID and the information after them."""
    def from_b(e):
        return e.kind == 'UNPROTO' and e.header['source'] == 'N0BBB' and e.header['destination'] == 'N0AAA'
    e = host.wait_event(lambda e: from_b(e) and e.header['control'].startswith('SABME'), 10, 'B\'s SABME')
    check(e.header['control'] == 'SABME+', 'the monitor shows B\'s SABME: %r' % e.header)
    e = host.wait_event(lambda e: from_b(e) and b'hello host' in e.data, 10, 'B\'s I frame')
    check(re.fullmatch(r'I\d+\.\d+[-+^v]', e.header['control']) and e.header['pid'] == 0xF0 and
          e.data.startswith(b'hello host'), 'B\'s I frame is read modulo 128: %r' % e)


def host_data_and_send_queue(host, b):
    for size in (300, 2000):
        host.events = [e for e in host.events if e.kind != 'STATUS']
        host_send(host, 1, PATTERN[:size])
        got, _ = b.receive_data('N0AAA', size)
        check(got == PATTERN[:size], '%d host bytes reach B byte for byte' % size)
    # The timer's reports (tag 0) carry TXCount: frames in flight during the 2000 bytes, then 0.
    counts = []
    end = time.monotonic() + 30
    while time.monotonic() < end and (not counts or counts[-1] != 0):
        e = host.wait_event(lambda e: e.kind == 'STATUS' and e.channel == 1, end - time.monotonic(), 'status')
        pending, _, state, _, tag, _ = struct.unpack('<6i', e.data[:24])
        if tag == 0 and state == 1:
            counts.append(pending)
    check(counts and max(counts) > 0 and counts[-1] == 0, 'TXCount follows the transfer down to 0: %r' % counts)


def incoming_link_ends(host, b):
    b.disconnect('N0BBB', 'N0AAA')
    check(b.wait_link('N0AAA').kind == 'd', 'B ends the link')
    host.command_event('(1) DISCONNECTED fm ZEL')
    check(True, 'the host sees "(1) DISCONNECTED fm ZEL"')


def ui_frames(host, b):
    text = b'unproto from B\r'
    b.send_ui('N0BBB', 'CQ', text, digis=('WIDE1-1',))
    e = host.wait_event(lambda e: e.kind == 'UNPROTO' and e.header['source'] == 'N0BBB' and
                        e.header['destination'] == 'CQ', 20, 'the UI frame from B')
    h = e.header
    check(e.data == text and h['via'].strip() == 'WIDE1-1' and h['pid'] == 0xF0 and h['ui'] == 1 and
          h['control'].startswith('UI'), 'UI frame from B arrives as an Unproto event: %r' % e)

    info = b'host UI \x00\x01\xff binary\r'  # a NUL: a text-only send would cut it
    b.drop('K')
    check(host.do('ui N0AAA BEACON - 240 %s' % info.hex()) == 1, 'host Unproto write accepted')
    k = b.wait('K', lambda f: f.call_from == 'N0AAA' and f.call_to == 'BEACON')
    src, dest, digis, control, pid, heard = decode_frame(k.data[1:])
    check((src, dest, digis, control & 0xEF, pid, heard) == ('N0AAA', 'BEACON', [], 0x03, 0xF0, info),
          'the host\'s UI frame is heard at B byte for byte: %r' % k)


def outgoing_link(host, b):
    check(host.do('cmd 2 I N0AAA-5') in (0, 1), 'channel 2 announces N0AAA-5')
    check(host.do('cmd 2 C') == 1, 'C command accepted')
    e = host.wait_event(lambda e: e.kind == 'COMMAND' and e.text.startswith('(2) CONNECTED to '), 20, 'connected')
    check(True, 'the node\'s command level answers channel 2 at once: %r' % e.text)
    host_send(host, 2, b'C N0BBB\r')
    up = b.wait_link('N0AAA-5', timeout=30)
    check(up.kind == 'C' and b'N0AAA-5' in up.data, 'B is called by N0AAA-5 (the "Linked to" call): %r' % up.data)
    got, _ = host.data_until(2, b'N0BBB')
    check(b'CONNECTED' in got, 'the host reads the connect text: %r' % got)
    host_send(host, 2, b'line from the host\r')
    got, _ = b.receive_data('N0AAA-5', len(b'line from the host\r'))
    check(got == b'line from the host\r', 'host line reaches B (and "*** Linked to" never went on air): %r' % got)
    b.send_data('N0BBB', 'N0AAA-5', b'line from B\r')
    got, _ = host.data_until(2, b'line from B\r')
    check(got.endswith(b'line from B\r'), 'B\'s line reaches the host')
    # Every byte value as a write of its own, the command level's "B" and "D" among them: all
    # reach B, in order, and the link stays up.
    for value in range(256):
        check(host.do('data 2 %02x' % value) == 1, 'one-byte write accepted') if value % 64 == 0 else \
            host.do('data 2 %02x' % value)
    got, _ = b.receive_data('N0AAA-5', 256, timeout=60)
    check(got == bytes(range(256)), 'all 256 one-byte writes reach B in order: %r' % got[:40])
    check(host.do('cmd 2 D') == 1, 'D command ends the channel')
    check(b.wait('d', lambda f: f.call_from == 'N0AAA-5', 20).kind == 'd', 'the host\'s D ends the radio link at B')
    host.command_event('(2) DISCONNECTED fm ZEL')
    check(True, 'the host sees "(2) DISCONNECTED fm ZEL"')


def reconnect_at_once(host, b):
    """A new session to the same station while the last link may still be ending."""
    check(host.do('cmd 2 I N0AAA-5') in (0, 1), 'channel 2 announces N0AAA-5 again')
    check(host.do('cmd 2 C') == 1, 'C command accepted')
    host.wait_event(lambda e: e.kind == 'COMMAND' and e.text.startswith('(2) CONNECTED to '), 20, 'connected')
    host_send(host, 2, b'C N0BBB\r')
    got, _ = host.data_until(2, b'\r', timeout=90)
    check(got.startswith(b'*** CONNECTED'), 'the connect right after the last session goes out: %r' % got)
    check(b.wait_link('N0AAA-5', timeout=30).kind == 'C', 'B is called again')
    b.disconnect('N0BBB', 'N0AAA-5')
    got, _ = host.data_until(2, b'DISCONNECTED')
    check(True, 'the far end\'s disconnect leaves the host at the command level: %r' % got)
    check(host.do('cmd 2 D') == 1, 'D command ends the channel')
    host.command_event('(2) DISCONNECTED fm ZEL')


def engine_restart(host, b, lab):
    b.connect('N0BBB', 'N0AAA')
    check(b.wait_link('N0AAA', timeout=30).kind == 'C', 'B linked to N0AAA again')
    host.command_event('(1) CONNECTED to N0BBB')
    t = time.monotonic()
    lab.restart('A')
    host.command_event('(1) DISCONNECTED fm ZEL', timeout=20)
    check(True, 'engine A restarted: the host sees the disconnect (%.2f s)' % (time.monotonic() - t))
    # B's engine still holds the old link (the new engine knows nothing of it); a call of its
    # own makes a fresh link, which only reaches the host once the library has registered again.
    t = time.monotonic()
    b.connect('N0BBB-1', 'N0AAA')
    check(b.wait_link('N0AAA', timeout=60).kind == 'C', 'a new link after the reconnect (%.2f s)' %
          (time.monotonic() - t))
    host.command_event('(1) CONNECTED to N0BBB-1', timeout=20)
    b.send_data('N0BBB-1', 'N0AAA', b'after the restart\r')
    host.data_until(1, b'after the restart\r')
    check(True, 'data flows on the new link')
    b.disconnect('N0BBB-1', 'N0AAA')
    host.command_event('(1) DISCONNECTED fm ZEL', timeout=20)


def main():
    build = win32_build(sys.argv)
    require_agw_library(build)
    failed = True
    with Lab() as lab:
        folder = node_folder(build, os.path.join(lab.dir, 'nodeA'), lab.port_a, ['N0AAA'])
        host = LabHost(build, folder)
        b = AgwClient(lab.port_b)
        try:
            check(host.do('open 4 N0AAA 1') == 1, 'zel.dll opens a port over the AGW node library')
            check(host.do('param M 1') == 1, 'monitor on')
            check(b.register('N0BBB'), 'B registers N0BBB')
            b.toggle_raw_monitor()
            incoming_link(host, b)
            monitor_of_a_v22_link(host)
            host_data_and_send_queue(host, b)
            incoming_link_ends(host, b)
            ui_frames(host, b)
            outgoing_link(host, b)
            reconnect_at_once(host, b)
            engine_restart(host, b, lab)
            check(host.do('close') == 1, 'the port closes')
            failed = False
        finally:
            rc = host.quit()
            b.close()
            if failed:
                log('library log:\n' + open(os.path.join(folder, 'zel32.log'), errors='replace').read()[-4000:]
                    if os.path.exists(os.path.join(folder, 'zel32.log')) else 'no library log')
        check(rc == 0, 'lab_host ended cleanly')
    return 0


if __name__ == '__main__':
    sys.exit(main())
