#!/usr/bin/env python3
"""Our SREJ on the air: one frame lost from the middle of Dire Wolf's burst to our link layer.

Dire Wolf sends a bulk of writes as one long transmission, so a lost transmission takes every frame
of it and leaves no gap for the receiver to see. Here the relay fades 20 ms of the first transmission
from B that lasts long enough (agw-lab.sh FADE): the frame on the air then is lost, the frames after
it arrive. On the lab as it is (9600 Bd full duplex), the far station N0BBB, a plain AGW client of
engine B, links to our link layer (zel.dll over the node library on engine A's KISS port, defaults
only: v2.2 with SREJ offered in our XID) and writes 8 x 256 bytes at once. Our link layer must ask for
the missing frame with SREJ (engine B's log), not with REJ, and hand the host every byte exactly once
and in order.
Usage: kiss_srej_test.py [WIN32_BUILD]   (exit 77: not built / no direwolf)"""
import os
import sys

from host_over_kiss_test import FROM_B, check, frames, host_receive, incoming_link, kiss_folder, linked_with
from agw_client import AgwClient
from lab import Lab, LabHost, log, require_agw_library, win32_build

# TXDELAY 10 puts the first frame's start 0.1 s into the transmission; a frame of 256 bytes is on the
# air ~0.23 s at 9600 Bd, so 0.44 s is inside the second one, well clear of its flags.
FADE = 'B->A:0.44:0.02'
COUNT = 8 * 256


def main():
    build = win32_build(sys.argv)
    require_agw_library(build)
    with Lab(kiss=True, fade=FADE) as lab:
        folder = kiss_folder(build, lab)
        host = LabHost(build, folder)
        b = AgwClient(lab.port_b)
        failed = True
        try:
            check(host.do('open 4 N0AAA 1') == 1, 'port open')
            check(b.register('N0BBB'), 'B registers N0BBB')
            incoming_link(host, b)
            check(linked_with(lab, 'N0AAA') == 'v2.2', 'engine B logs the link as v2.2')
            for i in range(0, COUNT, 256):  # at once: one frame a write, all in one transmission
                b.send_data('N0BBB', 'N0AAA', FROM_B[i:i + 256])
            got = host_receive(host, 1, COUNT, 60)
            check(got == FROM_B[:COUNT], '%d bytes from B reach the host exactly once and in order' % COUNT)
            faded = [line for line in lab.relay_log() if 'faded' in line]
            check(len(faded) == 1, 'the relay faded one of B\'s transmissions: %s' % faded)
            srej, rej = frames(lab, 'B', 'N0AAA', 'N0BBB', 'SREJ'), frames(lab, 'B', 'N0AAA', 'N0BBB', 'REJ')
            check(srej and not rej, 'we asked for the lost frame with SREJ, not REJ: %s' % (srej + rej))
            b.disconnect('N0BBB', 'N0AAA')
            host.command_event('(1) DISCONNECTED fm ZEL', timeout=30)
            failed = False
        finally:
            rc = host.quit()
            b.close()
            if failed:
                sent = frames(lab, 'B', 'N0BBB', 'N0AAA', 'I cmd')
                log('B sent %d I frames; relay:\n%s' % (len(sent), '\n'.join(lab.relay_log()[-30:])))
                if os.path.exists(os.path.join(folder, 'zel32.log')):
                    log('library log:\n' + open(os.path.join(folder, 'zel32.log'), errors='replace').read()[-4000:])
        check(rc == 0, 'lab_host ended cleanly (exit status %s)' % rc)
    return 0


if __name__ == '__main__':
    sys.exit(main())
