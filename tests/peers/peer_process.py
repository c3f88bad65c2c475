"""What the servers of this folder and the scripts that start them share.

    from peer_process import PeerProcess, bring_up_loopback, listen, serve

PeerProcess(cmd) starts a server that prints "PORT <n>" once it listens and
waits for that line; bring_up_loopback() readies a new network namespace's
loopback, which starts down. A scripted server takes its socket from
listen() (which prints the PORT line) and its accept loop from serve().
"""
import fcntl
import select
import socket
import struct
import subprocess
import sys
import threading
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


def listen(host="127.0.0.1", port=0, backlog=8):
    """A TCP socket listening on host:port (0: one the system chooses), of
    the host's family; prints "PORT <n>" once it listens."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(backlog)
    print("PORT %d" % server.getsockname()[1], flush=True)
    return server


def serve(server, handle, lifetime, threaded=True):
    """Accepts connections for `lifetime` seconds and hands each to
    handle(conn, deadline): each in a thread of its own, or one after another
    (threaded=False). The peer's bound: nothing is accepted after it."""
    deadline = time.monotonic() + lifetime
    server.settimeout(0.2)
    while time.monotonic() < deadline:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        if threaded:
            threading.Thread(target=handle, args=(conn, deadline), daemon=True).start()
        else:
            handle(conn, deadline)
