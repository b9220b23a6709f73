#!/usr/bin/env python3
"""zel.dll over the node library with `kind = axudp`, through an independent AXUDP gateway.

agw-lab.sh starts ax25ipd (ax25-apps) as the digipeater N0GAT on engine A's pseudo-terminal KISS
TNC (AXUDP_GATE): what engine B's station sends "via N0GAT" goes as AXUDP datagrams to our node
N0MBX, and our datagrams to N0GAT go on the air. The scripted host (lab_host.exe, under Wine) runs
zel.dll with the node library beside it; the far station N0BBB is a plain AGW client of engine B,
whose links are Dire Wolf's own. One lab start for every check:
  N0BBB links to N0MBX via N0GAT; 10,000 bytes of every value each way; N0BBB ends the link;
  the host links out to N0BBB via N0GAT, 10,000 bytes of every value each way on that link too;
  the gateway is stopped while the host
  sends more: the host's command level reads the link's end (N2 tries unanswered).
Usage: host_over_axudp_test.py [WIN32_BUILD]   (exit 77: not built / no direwolf / no ax25ipd)"""
import os
import shutil
import signal
import sys
import time

from agw_client import AgwClient
from host_over_kiss_test import ALL_BYTES, FROM_B, check, host_receive, host_send
from lab import SKIP, Lab, LabHost, free_ports, log, node_folder, require_agw_library, win32_build


def library_log(folder):
    try:
        return open(os.path.join(folder, 'zel32.log'), errors='replace').read()
    except OSError:
        return ''


def main():
    build = win32_build(sys.argv)
    require_agw_library(build)
    if not shutil.which('ax25ipd'):
        log('SKIP: ax25ipd is not installed (ax25-apps; .ci/install-deps.sh installs it)')
        return SKIP
    gate_port, node_port = free_ports(2, 18200, 18299, udp=True)
    lab = Lab()
    lab.env['AXUDP_GATE'] = '%d:N0GAT:127.0.0.1:%d' % (gate_port, node_port)
    with lab:
        folder = node_folder(build, os.path.join(lab.dir, 'node'), None, ['N0MBX'],
                             engine='kind = axudp\nlisten = 127.0.0.1:%d' % node_port,
                             extra='\n[link]\nretries = 6\n\n[peers]\nN0GAT = 127.0.0.1:%d\n' % gate_port)
        host = LabHost(build, folder)
        b = AgwClient(lab.port_b)
        failed = True
        try:
            check(host.do('open 4 N0MBX 1') == 1, 'zel.dll opens a port over the AXUDP node library')
            check(b.register('N0BBB'), 'B registers N0BBB')

            b.connect('N0BBB', 'N0MBX', digis=['N0GAT'])
            up = b.wait_link('N0MBX', timeout=60)
            check(up.kind == 'C', 'B linked to N0MBX via the gateway: %r' % up.data)
            host.command_event('(1) CONNECTED to N0BBB', timeout=20)
            check(True, 'the host sees "(1) CONNECTED to N0BBB"')

            t = time.monotonic()
            b.send_data('N0BBB', 'N0MBX', FROM_B)
            host_send(host, 1, ALL_BYTES)
            at_host = host_receive(host, 1, len(FROM_B), 180)
            at_b, _ = b.receive_data('N0MBX', len(ALL_BYTES), 180)
            check(at_host == FROM_B, '10,000 bytes from B reach the host over AXUDP exactly, in order')
            check(at_b == ALL_BYTES, '10,000 host bytes of every value reach B exactly, in order (%.1f s)' %
                  (time.monotonic() - t))

            b.disconnect('N0BBB', 'N0MBX')
            check(b.wait_link('N0MBX').kind == 'd', 'B ends the link')
            host.command_event('(1) DISCONNECTED fm ZEL', timeout=30)
            check(True, 'the host sees "(1) DISCONNECTED fm ZEL"')

            check(host.do('cmd 2 I N0MBX-5') in (0, 1), 'channel 2 announces N0MBX-5')
            check(host.do('cmd 2 C') == 1, 'C command accepted')
            host.wait_event(lambda e: e.kind == 'COMMAND' and e.text.startswith('(2) CONNECTED to '), 20)
            host_send(host, 2, b'C N0BBB V N0GAT\r')
            up = b.wait_link('N0MBX-5', timeout=60)
            check(up.kind == 'C', 'our SABM via N0GAT is taken by B: %r' % up.data)
            got, _ = host.data_until(2, b'CONNECTED', 30)
            while b'\r' not in got[got.find(b'CONNECTED'):]:  # the whole line, before B's bytes come
                got += host_receive(host, 2, 1, 30)
            check(got.endswith(b'\r'), 'the CONNECTED line ends the data so far: %r' % got)

            t = time.monotonic()
            b.send_data('N0BBB', 'N0MBX-5', FROM_B)
            host_send(host, 2, ALL_BYTES)
            at_host = host_receive(host, 2, len(FROM_B), 180)
            at_b, _ = b.receive_data('N0MBX-5', len(ALL_BYTES), 180)
            check(at_host == FROM_B, 'the outgoing link: 10,000 bytes from B reach the host exactly, in order')
            check(at_b == ALL_BYTES, 'the outgoing link: 10,000 host bytes of every value reach B exactly, '
                  'in order (%.1f s)' % (time.monotonic() - t))

            # The gateway goes away (its PID from the lab's own file): our frames go unanswered.
            with open(os.path.join(lab.dir, 'axudp.pid')) as f:
                gateway = int(f.read().split()[0])
            t = time.monotonic()
            os.kill(gateway, signal.SIGTERM)
            host_send(host, 2, b'into the void\r')
            got, _ = host.data_until(2, b'*** DISCONNECTED', 120)
            check(b'RETRYOUT' in got and 'RETRYOUT' in library_log(folder),
                  'the gateway stopped: the host reads the link\'s end after N2 tries (%.1f s): %r' %
                  (time.monotonic() - t, got[got.find(b'***'):]))
            check(host.do('cmd 2 D') == 1, 'D command ends the channel')
            host.command_event('(2) DISCONNECTED fm ZEL')
            check(host.do('close') == 1, 'the port closes')
            failed = False
        finally:
            rc = host.quit()
            b.close()
            if failed:
                log('library log:\n' + library_log(folder)[-4000:])
                log('gateway log:\n' + open(os.path.join(lab.dir, 'axudp', 'out.log'), errors='replace').read()[-2000:])
        check(rc == 0, 'lab_host ended cleanly')
    return 0


if __name__ == '__main__':
    sys.exit(main())
