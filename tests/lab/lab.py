"""The pieces every lab test and the AGW benchmark share: the two engines of agw-lab.sh on
ports of their own, a folder holding zel.dll with the AGW node library and its settings,
and Win32 programs (the scripted host, the driver console) run under Wine with their output
read line by line. Every process started here is stopped by its own PID (or process group)."""
import os
import queue
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAB_SCRIPT = os.path.join(HERE, 'agw-lab.sh')
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests


def log(text):
    print('%s %s' % (time.strftime('%H:%M:%S'), text), flush=True)


def port_free(port, udp=False):
    s = socket.socket(type=socket.SOCK_DGRAM if udp else socket.SOCK_STREAM)
    try:
        s.bind(('127.0.0.1', port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def free_ports(count, low=18100, high=18199, udp=False):
    candidates = list(range(low, high + 1))
    random.shuffle(candidates)
    found = [p for p in candidates if port_free(p, udp)][:count]
    if len(found) < count:
        raise RuntimeError('fewer than %d free %s ports in %d..%d' % (count, 'UDP' if udp else 'TCP', low, high))
    return found


class Lab:
    """Engines A (N0AAA) and B (N0BBB) linked back to back; 9600 baud with a short TXDELAY
    keeps each exchange to a fraction of a second."""

    def __init__(self, baud=9600, extra=('TXDELAY 10', 'TXTAIL 2'), kiss=False, loss=0.0, loss_seed=1,
                 options_a='', extra_a=(), extra_b=(), fade=''):
        """extra: config lines of both engines (e.g. 'FULLDUP OFF'), extra_a/extra_b: of one engine
        (e.g. 'V20 N0AAA' on B: B links to N0AAA with v2.0); kiss: engine A also serves KISS over TCP
        (on kiss_port once started); loss: the share of transmissions the path drops in each direction;
        options_a: direwolf options of engine A (-p: a pseudo-terminal KISS TNC, named in A/out.log);
        fade: a short fade inside a transmission, 'DIR:AT:LENGTH[:COUNT]' (agw-lab.sh's FADE)."""
        if not shutil.which('direwolf'):
            log('SKIP: direwolf is not installed (.ci/install-deps.sh installs it)')
            sys.exit(SKIP)
        self.baud, self.kiss = baud, kiss
        self.extra = {'A': tuple(extra) + tuple(extra_a), 'B': tuple(extra) + tuple(extra_b)}
        self.env = dict(os.environ, LOSS=str(loss), LOSS_SEED=str(loss_seed), DW_OPTS_A=options_a, FADE=fade)
        self.dir = tempfile.mkdtemp(prefix='kiv-agw-lab-')
        self.port_a = self.port_b = self.kiss_port = None

    def _run(self, *args):
        r = subprocess.run(['bash', LAB_SCRIPT] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=60, env=self.env)
        for line in r.stdout.splitlines():
            log('lab: ' + line)
        return r.returncode == 0

    def start(self):
        for p in 'AB':
            with open(os.path.join(self.dir, p + '.extra'), 'w') as f:
                f.write(''.join(line + '\n' for line in self.extra[p]))
        for attempt in range(3):  # another program may take a port between the check and the start
            self.port_a, self.port_b, kiss_port = free_ports(3)
            if self.kiss:
                self.kiss_port = kiss_port
                self.env['KISSPORT_A'] = str(kiss_port)
            if self._run('start', self.dir, str(self.port_a), str(self.port_b), str(self.baud)):
                return self
            self._run('stop', self.dir)
        self.close(failed=True)
        raise RuntimeError('the lab did not start')

    def restart(self, engine):
        if not self._run('restart', self.dir, engine):
            raise RuntimeError('engine %s did not start again' % engine)

    def stop(self, engine=None):
        self._run('stop', self.dir, *([engine] if engine else []))

    def pty_device(self):
        """The pseudo-terminal of engine A's KISS TNC (options_a='-p'), from its log."""
        import re
        m = re.search(r'(/dev/pts/\d+)', self.engine_log('A'))
        return m.group(1) if m else None

    def engine_log(self, engine):
        try:
            with open(os.path.join(self.dir, engine, 'out.log'), errors='replace') as f:
                return f.read()
        except OSError:
            return ''

    def relay_log(self):
        """The relay's lines: one as each transmission starts and one as it ends (agw-lab.sh)."""
        try:
            with open(os.path.join(self.dir, 'relay.log')) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def transmissions(self, since=0.0, until=None):
        """{'A->B': (key-ups, lost), 'B->A': (...)}: the transmissions that started in [since, until]
        on the monotonic clock."""
        counts = {'A->B': [0, 0], 'B->A': [0, 0]}
        for line in self.relay_log():
            words = line.split()  # "A->B transmission 3 lost at 12.345"
            if len(words) == 6 and words[0] in counts and words[3] in ('lost', 'passed'):
                when = float(words[5])
                if when >= since and (until is None or when <= until):
                    counts[words[0]][0] += 1
                    counts[words[0]][1] += words[3] == 'lost'
        return {k: tuple(v) for k, v in counts.items()}

    def close(self, failed=False):
        self.stop()
        if failed:
            for engine in 'AB':
                log('engine %s log, last lines:\n%s' % (engine, ''.join(self.engine_log(engine).splitlines(True)[-15:])))
        if failed and os.environ.get('KIV_LAB_KEEP'):
            log('lab folder kept: ' + self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, kind, value, tb):
        self.close(failed=kind is not None)


def win32_build(argv):
    """The Win32 build folder from the command line (default build/win32)."""
    build = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(ROOT, 'build', 'win32'))
    return build


def agw_library(build):
    return os.path.join(build, 'bin', 'agw', 'zel32.dll')


def require_agw_library(build):
    lib = agw_library(build)
    if not os.path.isfile(lib):
        log('SKIP: the AGW node library %s is not built' % lib)
        sys.exit(SKIP)


def node_folder(build, dest, engine_port, callsigns, engine=None, extra=''):
    """A folder with its own zel.dll and the node library beside it, set up for one engine:
    the AGW engine on engine_port, or the [engine] lines given (a KISS TNC); extra: more settings.
    Windows looks for a DLL's imports beside the program first; loaded with an altered search
    path (as lab_host and the driver console load a driver), zel.dll finds this zel32.dll."""
    os.makedirs(dest, exist_ok=True)
    shutil.copy(os.path.join(build, 'bin', 'zel.dll'), os.path.join(dest, 'zel.dll'))
    shutil.copy(agw_library(build), os.path.join(dest, 'zel32.dll'))
    with open(os.path.join(dest, 'zel32.ini'), 'w') as f:
        f.write('[engine]\n%s\n\n[node]\ncallsigns = %s\n\n[log]\nfile = zel32.log\n%s' %
                (engine or 'host = 127.0.0.1\nport = %d' % engine_port, ' '.join(callsigns), extra))
    return dest


def wine_command(*args):
    return [os.path.join(ROOT, 'cmake', 'wine-run.sh')] + list(args)


def prepare_prefix(prefix):
    """Makes the build's Wine prefix if it is not there yet (cmake/wine-prefix.sh; a no-op once made)."""
    subprocess.run([os.path.join(ROOT, 'cmake', 'wine-prefix.sh'), prefix], check=True, timeout=240)


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


class WineProgram:
    """A program that runs Win32 code under Wine in the build's prefix, its standard output read
    line by line into a queue of (arrival time, line). `command` is run as given: a Win32
    program goes through cmake/wine-run.sh (wine_command), a script calls it itself."""

    def __init__(self, build, command, cwd):
        env = dict(os.environ, KIV_WINEPREFIX=os.environ.get('KIV_WINEPREFIX', os.path.join(build, 'wineprefix')))
        self.proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode('latin-1').rstrip('\r\n')
            self.seen.append(line)
            self.lines.put((time.monotonic(), line))
        self.lines.put((time.monotonic(), None))

    def write(self, line):
        self.proc.stdin.write((line + '\n').encode('latin-1'))
        self.proc.stdin.flush()

    def next_line(self, timeout):
        try:
            when, line = self.lines.get(timeout=max(0.0, timeout))
        except queue.Empty:
            return None, None
        if line is None:
            raise ConnectionError('the program ended; its output:\n' + '\n'.join(self.seen[-40:]))
        return when, line

    def stop(self, timeout=20):
        """Ends the input (the program leaves), waits, and kills only its own process group."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            return self.proc.wait(5)


class LabHost(WineProgram):
    """lab_host.exe (tests/lab/lab_host.cpp) with zel.dll from `folder`."""

    KIND = {11: 'COMMAND', 12: 'DATA', 13: 'UNPROTO', 16: 'STATUS'}

    class Event:
        def __init__(self, when, fields):
            self.when = when
            self.kind = LabHost.KIND.get(int(fields[0]), fields[0])
            self.channel = int(fields[1])
            self.data = _unhex(fields[2])
            self.header = None
            if len(fields) >= 10:
                self.header = dict(source=_unhex(fields[3]).decode(), destination=_unhex(fields[4]).decode(),
                                   via=_unhex(fields[5]).decode(), control=_unhex(fields[6]).decode(),
                                   pid=int(fields[7]), ui=int(fields[8]), portText=_unhex(fields[9]).decode())

        @property
        def text(self):
            return self.data.decode('latin-1')

        def __repr__(self):
            return 'Event(%s ch %d %r%s)' % (self.kind, self.channel, self.data[:80],
                                              ' %s' % self.header if self.header else '')

    def __init__(self, build, folder):
        super().__init__(build, wine_command('lab_host.exe', windows_path(os.path.join(folder, 'zel.dll'))),
                         cwd=os.path.join(build, 'bin'))
        self.events = []
        self._results = []
        self._unwanted = {}  # verb -> results of posted commands still to drop
        self.expect_line('ready', 60)

    def _take(self, timeout):
        when, line = self.next_line(timeout)
        if line is None or not line.startswith('LAB '):
            return
        words = line.split()
        if words[1] == 'event':
            self.events.append(LabHost.Event(when, words[2:]))
        elif words[1] == 'result':
            if self._unwanted.get(words[2], 0) > 0:
                self._unwanted[words[2]] -= 1
            else:
                self._results.append((words[2], int(words[3])))
        elif words[1] == 'ready':
            self._results.append(('ready', 1))

    def expect_line(self, what, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for i, (name, r) in enumerate(self._results):
                if name == what:
                    del self._results[i]
                    return r
            self._take(end - time.monotonic())
        raise TimeoutError('lab_host gave no %s in %d s; its output:\n%s' % (what, timeout, '\n'.join(self.seen[-40:])))

    def do(self, line):
        """One command; returns the driver's result."""
        self.write(line)
        return self.expect_line(line.split()[0])

    def post(self, line):
        """One command without waiting: its result is dropped (for timing, where waiting would count)."""
        verb = line.split()[0]
        self._unwanted[verb] = self._unwanted.get(verb, 0) + 1
        self.write(line)

    def wait_event(self, match, timeout=20, what='event'):
        """The first event not yet taken that `match` accepts; it is taken."""
        end = time.monotonic() + timeout
        while True:
            for i, e in enumerate(self.events):
                if match(e):
                    return self.events.pop(i)
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError('no %s in %d s; events kept: %r' % (what, timeout, self.events[-20:]))
            self._take(min(left, 0.5))

    def command_event(self, text, timeout=20):
        return self.wait_event(lambda e: e.kind == 'COMMAND' and e.text == text, timeout, 'command %r' % text)

    def data_until(self, channel, needle, timeout=20):
        """Data events of `channel` until their bytes hold `needle`; returns (bytes, last arrival)."""
        got, last, end = b'', None, time.monotonic() + timeout
        while needle not in got:
            e = self.wait_event(lambda e: e.kind == 'DATA' and e.channel == channel, end - time.monotonic(),
                                'data %r on channel %d (so far %r)' % (needle, channel, got[-200:]))
            got += e.data
            last = e.when
        return got, last

    def quit(self):
        try:
            self.write('quit')
        except OSError:
            pass
        return self.stop()


def _unhex(text):
    return b'' if text == '-' else bytes.fromhex(text)
