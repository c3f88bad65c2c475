"""For test scripts that start the servers of this folder themselves.

    from peer_process import PeerProcess, bring_up_loopback

PeerProcess(cmd) starts a server that prints "PORT <n>" once it listens and
waits for that line; bring_up_loopback() readies a new network namespace's
loopback, which starts down.
"""
import fcntl
import select
import socket
import struct
import subprocess
import sys
import time

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


class PeerProcess:
    """A server of tests/peers, up once it printed "PORT <n>" (its port)."""

    def __init__(self, cmd, limit=60):
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE)
        deadline = time.monotonic() + limit
        line = b""
        while not line.startswith(b"PORT ") and time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 1)
            if ready:
                line = self.proc.stdout.readline()
                if not line:
                    break
        if not line.startswith(b"PORT "):
            self.stop()
            sys.exit("peer did not start within %d s: %s" % (limit, " ".join(cmd)))
        self.port = int(line.split()[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def bring_up_loopback():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack_from("16xH", fcntl.ioctl(s, SIOCGIFFLAGS, request))[0]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))
