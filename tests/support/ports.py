"""Listening ports for the test scripts, by the rule of the C++ tests' freeTcpPort: below the
system's ephemeral range, so that no outgoing connection of a test running beside takes the
port while a host starts, and apart from the radio lab's 18100-18199; free on every address,
as the driver listens. Run as a program, it prints one."""
import os
import random
import socket
import time

_rng = random.Random(os.getpid() ^ int(time.time() * 1000))


def free_port():
    while True:
        port = _rng.randrange(20000, 32768)
        s = socket.socket()
        try:
            s.bind(("0.0.0.0", port))
            return port
        except OSError:
            continue
        finally:
            s.close()


if __name__ == "__main__":
    print(free_port())
