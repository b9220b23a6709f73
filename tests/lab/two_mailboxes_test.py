#!/usr/bin/env python3
"""Two mailboxes over the air: two driver consoles (scripts/run-console.sh --zel --agw, input
from a pipe), each running zel.dll over the AGW node library on its own engine of the lab,
N0AAA on A and N0BBB on B. The operator of A calls N0BBB through the node's command level;
the link reaches B's mailbox, which greets N0AAA, answers a line, and ends the session on "bye".
Usage: two_mailboxes_test.py [WIN32_BUILD]   (exit 77: the AGW node library is not built)"""
import os
import sys
import time

from lab import ROOT, Lab, WineProgram, log, require_agw_library, win32_build, windows_path


def check(cond, what):
    log(('ok   ' if cond else 'FAIL ') + what)
    if not cond:
        raise AssertionError(what)


class Console(WineProgram):
    def __init__(self, build, name, engine_port, callsign, folder):
        self.name = name
        super().__init__(build, ['bash', os.path.join(ROOT, 'scripts', 'run-console.sh'), '--zel', '--no-build',
                                 '--build-dir', build, '--agw', '127.0.0.1:%d' % engine_port, '--callsign', callsign,
                                 '--agw-folder', windows_path(folder)], cwd=ROOT)

    def sees(self, *needles, timeout=30):
        """The next line that holds every one of `needles`."""
        end = time.monotonic() + timeout
        while True:
            _, line = self.next_line(end - time.monotonic())
            if line is None:
                raise TimeoutError('%s: no line with %r in %d s; last lines:\n%s' %
                                   (self.name, needles, timeout, '\n'.join(self.seen[-30:])))
            if all(n in line for n in needles):
                log('%s: %s' % (self.name, line))
                return line

    def says(self, line):
        log('%s < %s' % (self.name, line))
        self.write(line)


def main():
    build = win32_build(sys.argv)
    require_agw_library(build)
    with Lab() as lab:
        a = Console(build, 'A', lab.port_a, 'N0AAA', os.path.join(lab.dir, 'consoleA'))
        b = Console(build, 'B', lab.port_b, 'N0BBB', os.path.join(lab.dir, 'consoleB'))
        try:
            for c in (a, b):
                c.sees('port 1 open:', timeout=60)
            a.says('c 1')
            a.sees('ch 1 COMMAND "(1) CONNECTED to')
            a.says('send 1 C N0BBB')
            # B's library registers N0BBB about a second after its open; the engine retries until then.
            b.sees('ch 1 COMMAND "(1) CONNECTED to N0AAA"', timeout=60)
            check(True, 'the link from console A reaches console B as "(1) CONNECTED to N0AAA"')
            if 'N0BBB> ' not in a.sees('ch 1 DATA', 'welcome to N0BBB'):
                a.sees('ch 1 DATA', 'N0BBB> ')
            check(True, 'B\'s mailbox greets N0AAA and shows its prompt at A')
            a.says('send 1 hello over the air')
            b.sees('ch 1 DATA 19 "hello over the air\\r"')
            a.sees('ch 1 DATA', 'echo: hello over the air')
            check(True, 'a line goes A -> B and the mailbox\'s answer comes back')
            a.says('send 1 bye')
            b.sees('ch 1 COMMAND "(1) DISCONNECTED fm ZEL"')
            a.sees('ch 1 DATA', '*** DISCONNECTED From Station N0BBB')
            check(True, 'B\'s mailbox ends the session; A reads the disconnect')
            a.says('d 1')
            a.sees('ch 1 COMMAND "(1) DISCONNECTED fm ZEL"')
            for c in (a, b):
                c.says('quit')
                c.sees('port 1 closed')
        finally:
            ra, rb = a.stop(), b.stop()
        check(ra == 0 and rb == 0, 'both consoles end cleanly (%s, %s)' % (ra, rb))
    return 0


if __name__ == '__main__':
    sys.exit(main())
