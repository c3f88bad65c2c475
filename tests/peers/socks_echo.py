#!/usr/bin/python3
"""An echo server on 127.0.0.1, the far end of the proxy and intercept tests.

    socks_echo.py [--xor KEY] [--lifetime S]

Without --xor every byte received is sent straight back. With --xor the
stream in each direction is XORed with the bytes of KEY, repeated from the
start of the connection (the transformation a client intercept applies):
the server decodes what it receives, prints each decoded line as
"LINE <text>" on standard output, and answers it with "ECHO <text>" CR LF,
encoded the same way.

Prints "PORT <n>" once it listens; serves any number of connections at once;
stops after --lifetime seconds (default 120).
"""
import argparse
import sys
import threading

from peer_process import listen, serve


class Xor:
    def __init__(self, key):
        self.key = key
        self.offset = 0

    def apply(self, data):
        out = bytes(b ^ self.key[(self.offset + i) % len(self.key)] for i, b in enumerate(data))
        self.offset += len(data)
        return out


PRINT_LOCK = threading.Lock()


def echo(conn, key):
    with conn:
        conn.settimeout(60)
        incoming = Xor(key) if key else None
        outgoing = Xor(key) if key else None
        pending = b""
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                return
            if not data:
                return
            if incoming is None:
                conn.sendall(data)
                continue
            pending += incoming.apply(data)
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                line = line.rstrip(b"\r")
                with PRINT_LOCK:
                    sys.stdout.write("LINE " + line.decode("latin-1") + "\n")
                    sys.stdout.flush()
                conn.sendall(outgoing.apply(b"ECHO " + line + b"\r\n"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--xor")
    p.add_argument("--lifetime", type=float, default=120.0)
    args = p.parse_args()
    key = args.xor.encode("latin-1") if args.xor else b""

    serve(listen(backlog=16), lambda conn, _deadline: echo(conn, key), args.lifetime)

if __name__ == "__main__":
    main()
