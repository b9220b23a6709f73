#!/usr/bin/env python3
"""zel.dll over the node library on a KISS TNC: our own AX.25 link layer against Dire Wolf's.

The scripted host (lab_host.exe, under Wine) runs zel.dll with the node library beside it, set
to `kind = kiss-tcp` on engine A's KISS port and nothing else (the link layer's defaults; only
the clean path lowers N2, to end sooner the link whose far engine is stopped): engine A
is only a modem, the connected mode is ours. The far station N0BBB is a plain AGW client of engine
B, whose links are Dire Wolf's own; engine B's log tells which version each link runs.
  clean path, 9600 Bd full duplex: an incoming link (Dire Wolf's SABME and XID answered: v2.2,
              modulo 128), 10,000 bytes of every value each way, UI frames both ways, the far end's
              disconnect; an outgoing link through the command level (our SABME: v2.2) ended by the
              host; engine A restarted (the KISS connection is made again by itself); engine B
              stopped in the middle of a transfer: the host sees the link fail;
  LOSS=0.1 and LOSS=0.3: 10,000 bytes each way arrive exactly once and in order; at LOSS=0.3
              also our writes paced to one frame a transmission, so that losses may leave gaps in
              our frames: Dire Wolf asks for each with SREJ (our XID offered it);
  serial, 1200 Bd half duplex: `kind = kiss-serial` on COM8 of the build's Wine prefix, mapped to
          engine A's pseudo-terminal KISS TNC: a v2.2 link and a transfer each way; then a link
          from a Dire Wolf station set to v2.0 for us (`V20` line): SABM, and a transfer each way.
Usage: host_over_kiss_test.py [WIN32_BUILD] [clean|lossy|serial|all]   (exit 77: not built / no direwolf)"""
import os
import re
import sys
import time

from agw_client import AgwClient, decode_frame
from lab import SKIP, Lab, LabHost, log, node_folder, prepare_prefix, require_agw_library, win32_build

ALL_BYTES = bytes((i * 7 + i // 256) % 256 for i in range(10000))  # every value, no short period
FROM_B = bytes((255 - i + i // 256 * 3) % 256 for i in range(10000))


def check(cond, what):
    log(('ok   ' if cond else 'FAIL ') + what)
    if not cond:
        raise AssertionError(what)


def kiss_folder(build, lab, link=''):
    engine = 'kind = kiss-tcp\nhost = 127.0.0.1\nport = %d' % lab.kiss_port
    extra = '\n[link]\n%s\n' % link if link else ''
    return node_folder(build, os.path.join(lab.dir, 'nodeA'), None, ['N0AAA'], engine=engine, extra=extra)


def linked_with(lab, call):
    """The version engine B's log names for its link with `call` ('v2.2', 'v2.0'), the latest one."""
    found = re.findall(r'Connected to %s\.\s+\((v2\.\d)\)' % re.escape(call), lab.engine_log('B'))
    return found[-1] if found else None


def frames(lab, engine, src, dest, kind):
    """The frames of `kind` (e.g. 'SREJ', 'I cmd') from src to dest in an engine's log: the engine
    logs what its modem hears and what it sends, also for its KISS client."""
    return re.findall(r'%s>%s:\(%s[ ,][^\n]*' % (re.escape(src), re.escape(dest), re.escape(kind)),
                      lab.engine_log(engine))


def logged(find, timeout=20):
    """Waits until `find` (reading an engine's log) gives something; returns it (or None at the limit)."""
    end = time.monotonic() + timeout
    while True:
        found = find()
        if found or time.monotonic() > end:
            return found
        time.sleep(0.1)


def gaps(lab, engine, src, dest):
    """How often an I frame from src heard at `engine` skipped ahead of all heard before it (modulo
    128): a gap that the receiver has to fill. Only an engine that is one end of the link reads
    its frames' control fields for sure: another guesses modulo 8 or 128 frame by frame."""
    count, highest = 0, None
    numbers = re.findall(r'%s>%s:\(I cmd, n\(s\)=(\d+)' % (re.escape(src), re.escape(dest)), lab.engine_log(engine))
    for ns in map(int, numbers):
        ahead = None if highest is None else (ns - highest) % 128
        if highest is None or 0 < ahead < 64:
            count += ahead is not None and ahead > 1
            highest = ns
    return count


def host_send(host, channel, data):
    for i in range(0, len(data), 256):
        host.post('data %d %s' % (channel, data[i:i + 256].hex()))


def host_receive(host, channel, count, timeout):
    got, end = b'', time.monotonic() + timeout
    while len(got) < count:
        e = host.wait_event(lambda e: e.kind == 'DATA' and e.channel == channel, end - time.monotonic(),
                            '%d bytes on channel %d (so far %d)' % (count, channel, len(got)))
        got += e.data
    return got


def both_ways(host, b, timeout):
    """10,000 bytes each way at once; each side must get exactly the other's."""
    t = time.monotonic()
    b.send_data('N0BBB', 'N0AAA', FROM_B)
    host_send(host, 1, ALL_BYTES)
    at_host = host_receive(host, 1, len(FROM_B), timeout)
    at_b, _ = b.receive_data('N0AAA', len(ALL_BYTES), timeout)
    return at_host, at_b, time.monotonic() - t


def paced_both_ways(host, b, count, timeout):
    """`count` writes of 256 bytes each way, one every 0.4 s: longer than one I frame's air time at
    9600 Bd, so each of our frames goes out in a transmission of its own and a lost one leaves a gap
    that the next frame shows (sent at once, many frames share one transmission and a loss takes
    them all)."""
    data_a, data_b = ALL_BYTES[:count * 256], FROM_B[:count * 256]
    for i in range(0, len(data_a), 256):
        host.post('data 1 ' + data_a[i:i + 256].hex())
        b.send_data('N0BBB', 'N0AAA', data_b[i:i + 256])
        time.sleep(0.4)  # the pace of the writes, not a wait for a result
    at_host = host_receive(host, 1, len(data_b), timeout)
    at_b, _ = b.receive_data('N0AAA', len(data_a), timeout)
    return at_host == data_b and at_b == data_a


def incoming_link(host, b):
    b.connect('N0BBB', 'N0AAA')
    up = b.wait_link('N0AAA', timeout=60)
    check(up.kind == 'C', 'B linked to N0AAA through our link layer: %r' % up.data)
    host.command_event('(1) CONNECTED to N0BBB', timeout=20)
    check(True, 'the host sees "(1) CONNECTED to N0BBB"')


def clean_path(build):
    with Lab(kiss=True) as lab:
        # N2 only: the link that loses engine B gives up after 3 tries instead of 10, a minute
        # less of the lab's time; T1 and everything that makes speed stay at their defaults.
        folder = kiss_folder(build, lab, 'retries = 3')
        host = LabHost(build, folder)
        b = AgwClient(lab.port_b)
        failed = True
        try:
            check(host.do('open 4 N0AAA 1') == 1, 'zel.dll opens a port over the KISS node library')
            check(host.do('param M 1') == 1, 'monitor on')
            check(b.register('N0BBB'), 'B registers N0BBB')
            b.toggle_raw_monitor()
            incoming_link(host, b)
            check(linked_with(lab, 'N0AAA') == 'v2.2' and frames(lab, 'B', 'N0AAA', 'N0BBB', 'UA'),
                  'Dire Wolf\'s SABME is answered UA: engine B logs the link as v2.2 (modulo 128)')
            check(logged(lambda: frames(lab, 'B', 'N0AAA', 'N0BBB', 'XID res')), 'Dire Wolf\'s XID is answered with ours')
            at_host, at_b, took = both_ways(host, b, 120)
            check(at_host == FROM_B, '10,000 bytes from B reach the host exactly, in order')
            check(at_b == ALL_BYTES, '10,000 host bytes of every value reach B exactly, in order (%.1f s)' % took)

            text = b'unproto from B\r'
            b.send_ui('N0BBB', 'CQ', text)
            e = host.wait_event(lambda e: e.kind == 'UNPROTO' and e.header['source'] == 'N0BBB' and
                                e.header['destination'] == 'CQ', 20, 'the UI frame from B')
            check(e.data == text and e.header['control'].startswith('UI'), 'B\'s UI frame reaches the monitor: %r' % e)
            info = b'host UI \x00\x01\xff\r'
            b.drop('K')
            check(host.do('ui N0AAA BEACON - 240 %s' % info.hex()) == 1, 'host Unproto write accepted')
            k = b.wait('K', lambda f: f.call_from == 'N0AAA' and f.call_to == 'BEACON', 20)
            src, dest, digis, control, pid, heard = decode_frame(k.data[1:])
            check((src, dest, control & 0xEF, pid, heard) == ('N0AAA', 'BEACON', 0x03, 0xF0, info),
                  'the host\'s UI frame is heard at B byte for byte')

            b.disconnect('N0BBB', 'N0AAA')
            check(b.wait_link('N0AAA').kind == 'd', 'B ends the link')
            host.command_event('(1) DISCONNECTED fm ZEL')
            check(True, 'the host sees "(1) DISCONNECTED fm ZEL"')

            check(host.do('cmd 2 I N0AAA-5') in (0, 1), 'channel 2 announces N0AAA-5')
            check(host.do('cmd 2 C') == 1, 'C command accepted')
            host.wait_event(lambda e: e.kind == 'COMMAND' and e.text.startswith('(2) CONNECTED to '), 20)
            host_send(host, 2, b'C N0BBB\r')
            up = b.wait_link('N0AAA-5', timeout=30)
            check(up.kind == 'C', 'our link from N0AAA-5 is taken by B: %r' % up.data)
            check(frames(lab, 'B', 'N0AAA-5', 'N0BBB', 'SABME') and linked_with(lab, 'N0AAA-5') == 'v2.2',
                  'we call with SABME: engine B logs the link as v2.2')
            got, _ = host.data_until(2, b'CONNECTED')
            host_send(host, 2, b'line from the host\r')
            got, _ = b.receive_data('N0AAA-5', len(b'line from the host\r'))
            check(got == b'line from the host\r', 'a line out on the outgoing link')
            check(host.do('cmd 2 D') == 1, 'D command ends the channel')
            check(b.wait('d', lambda f: f.call_from == 'N0AAA-5', 20).kind == 'd', 'the host ends the link: B sees it')
            host.command_event('(2) DISCONNECTED fm ZEL')

            # Engine A restarted: the KISS connection goes away and is made again by itself.
            incoming_link(host, b)
            t = time.monotonic()
            lab.restart('A')
            host.command_event('(1) DISCONNECTED fm ZEL', timeout=20)
            check(True, 'engine A restarted: the host sees the link end (%.2f s)' % (time.monotonic() - t))
            b.connect('N0BBB-1', 'N0AAA')  # B's engine still holds the old link
            up = b.wait('Cd', lambda f: f.call_from == 'N0AAA' and f.call_to == 'N0BBB-1', 60)
            check(up.kind == 'C', 'a new link once the KISS port is reached again: %r' % up.data)
            host.command_event('(1) CONNECTED to N0BBB-1', timeout=20)
            b.disconnect('N0BBB-1', 'N0AAA')
            host.command_event('(1) DISCONNECTED fm ZEL', timeout=20)

            b.connect('N0BBB-2', 'N0AAA')
            up = b.wait('Cd', lambda f: f.call_from == 'N0AAA' and f.call_to == 'N0BBB-2', 60)
            check(up.kind == 'C', 'B linked again for the last transfer')
            host.command_event('(1) CONNECTED to N0BBB-2', timeout=20)
            host_send(host, 1, ALL_BYTES[:4000])
            b.receive_data('N0AAA', 256, 30)
            t = time.monotonic()
            lab.stop('B')
            host.command_event('(1) DISCONNECTED fm ZEL', timeout=150)
            library_log = open(os.path.join(folder, 'zel32.log'), errors='replace').read()
            check('RETRYOUT' in library_log, 'engine B gone: the link fails after N2 = 3 tries (%.1f s)' %
                  (time.monotonic() - t))
            check(host.do('close') == 1, 'the port closes')
            failed = False
        finally:
            rc = host.quit()
            b.close()
            if failed and os.path.exists(os.path.join(folder, 'zel32.log')):
                log('library log:\n' + open(os.path.join(folder, 'zel32.log'), errors='replace').read()[-4000:])
        check(rc == 0, 'lab_host ended cleanly (exit status %s)' % rc)


def lossy_path(build, loss, seed, paced=0):
    with Lab(kiss=True, loss=loss, loss_seed=seed) as lab:
        folder = kiss_folder(build, lab)
        host = LabHost(build, folder)
        b = AgwClient(lab.port_b)
        failed = True
        try:
            check(host.do('open 4 N0AAA 1') == 1, 'port open')
            check(b.register('N0BBB'), 'B registers N0BBB')
            incoming_link(host, b)
            check(linked_with(lab, 'N0AAA') == 'v2.2', 'engine B logs the link as v2.2')
            at_host, at_b, took = both_ways(host, b, 240)
            check(at_host == FROM_B and at_b == ALL_BYTES,
                  'LOSS=%.1f: 10,000 bytes each way, every byte exactly once and in order (%.1f s)' % (loss, took))
            if paced:
                check(paced_both_ways(host, b, paced, 120),
                      '%d writes each way, one frame a transmission: every byte exactly once and in order' % paced)
            # Dire Wolf asks for a missing frame with SREJ only if our XID offered it. Whether a loss
            # leaves a gap at all depends on whether our next frame goes out before the lost one is
            # sent again (our paced writes at LOSS=0.3 often do, a quick T1 recovery may come first),
            # so the gaps are counted and, where there were any, the SREJ required; gaps in Dire
            # Wolf's frames stay rare (it sends in long transmissions): what we answer them with is
            # counted here and checked on the simulated path.
            met, asked = gaps(lab, 'B', 'N0AAA', 'N0BBB'), len(frames(lab, 'B', 'N0BBB', 'N0AAA', 'SREJ'))
            ours = len(frames(lab, 'A', 'N0AAA', 'N0BBB', 'SREJ'))
            check(met == 0 or asked > 0, 'Dire Wolf met %d gaps in our I frames and asked with %d SREJ' % (met, asked))
            log('we asked for Dire Wolf\'s missing frames with %d SREJ' % ours)
            b.disconnect('N0BBB', 'N0AAA')
            host.command_event('(1) DISCONNECTED fm ZEL', timeout=60)
            check(host.do('close') == 1, 'the port closes')
            failed = False
        finally:
            rc = host.quit()
            b.close()
            if failed and os.path.exists(os.path.join(folder, 'zel32.log')):
                log('library log:\n' + open(os.path.join(folder, 'zel32.log'), errors='replace').read()[-4000:])
            lost = lab.transmissions()
            log('relay: transmissions (key-ups, lost) %r' % lost)
        check(rc == 0, 'lab_host ended cleanly (exit status %s)' % rc)


def serial_kind(build):
    prefix = os.environ.get('KIV_WINEPREFIX', os.path.join(build, 'wineprefix'))
    prepare_prefix(prefix)  # a fresh build's prefix has no dosdevices to map COM8 in until it is made
    dosdevices = os.path.join(prefix, 'dosdevices')
    if not os.path.isdir(dosdevices):
        log('SKIP: no Wine prefix with dosdevices at %s' % prefix)
        sys.exit(SKIP)
    link = os.path.join(dosdevices, 'com8')
    with Lab(baud=1200, extra=('TXDELAY 10', 'TXTAIL 2', 'FULLDUP OFF'), extra_b=('V20 N0AAA-2',),
             options_a='-p') as lab:
        pty = None
        for _ in range(50):
            pty = lab.pty_device()
            if pty:
                break
            time.sleep(0.1)
        check(pty is not None, 'engine A names its pseudo-terminal KISS TNC: %s' % pty)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(pty, link)
        folder = node_folder(build, os.path.join(lab.dir, 'nodeA'), None, ['N0AAA', 'N0AAA-2'],
                             engine='kind = kiss-serial\ndevice = COM8\nbaud = 9600')
        host = LabHost(build, folder)
        b = AgwClient(lab.port_b)
        failed = True
        try:
            check(host.do('open 4 N0AAA 1') == 1, 'port open over the serial KISS TNC')
            check(b.register('N0BBB'), 'B registers N0BBB')
            for call, version, count in (('N0AAA', 'v2.2', 1024), ('N0AAA-2', 'v2.0', 512)):
                b.connect('N0BBB', call)
                check(b.wait_link(call, timeout=60).kind == 'C', 'B linked to %s at 1200 Bd half duplex' % call)
                host.command_event('(1) CONNECTED to N0BBB', timeout=20)
                check(linked_with(lab, call) == version, 'engine B logs the link with %s as %s' % (call, version))
                host_send(host, 1, ALL_BYTES[:count])
                got, _ = b.receive_data(call, count, 90)
                check(got == ALL_BYTES[:count], '%d host bytes reach B over the COM port exactly (%s)' % (count, version))
                b.send_data('N0BBB', call, FROM_B[:count])
                check(host_receive(host, 1, count, 90) == FROM_B[:count],
                      '%d bytes from B reach the host exactly (%s)' % (count, version))
                b.disconnect('N0BBB', call)
                host.command_event('(1) DISCONNECTED fm ZEL', timeout=30)
            check(host.do('close') == 1, 'the port closes')
            failed = False
        finally:
            rc = host.quit()
            b.close()
            if os.path.lexists(link):
                os.remove(link)
            if failed and os.path.exists(os.path.join(folder, 'zel32.log')):
                log('library log:\n' + open(os.path.join(folder, 'zel32.log'), errors='replace').read()[-4000:])
        check(rc == 0, 'lab_host ended cleanly (exit status %s)' % rc)


def main():
    build = win32_build(sys.argv)
    require_agw_library(build)
    part = sys.argv[2] if len(sys.argv) > 2 else 'all'
    if part in ('clean', 'all'):
        clean_path(build)
    if part in ('lossy', 'all'):
        lossy_path(build, 0.1, 2)
        lossy_path(build, 0.3, 3, paced=30)
    if part in ('serial', 'all'):
        serial_kind(build)
    return 0


if __name__ == '__main__':
    sys.exit(main())
