#!/usr/bin/python3
"""A lean SMTP sink for benchmarks: accepts everything, keeps nothing.

    fast_sink.py [--pipelining] [--hash] [--save DIR] [--lifetime S]

Prints "PORT <n>" once it listens on 127.0.0.1 (a port the OS chose). It
reads in large blocks and only looks for the end of the message text, so the
client under test, not the sink, sets the pace. Offers AUTH LOGIN and takes
any credentials; with --pipelining it offers PIPELINING (RFC 2920) too. The
replies to everything one receive brought leave in one write. With --hash it prints, for every message, a line
"MESSAGE <n> <bytes> <sha256>" over the text between DATA and the final "."
as it came over the wire (still dot-stuffed), so two clients can be shown to
have sent the same bytes. With --save every message text is also written,
dots unstuffed, to DIR/msg-<n>.eml (a file curl can upload). One thread per connection; stops after --lifetime
seconds (default 600).
"""
import argparse
import hashlib
import os
import socket
import sys
import threading
import time

EHLO = b"250-fast.sink\r\n250-AUTH LOGIN\r\n250 OK\r\n"
EHLO_PIPELINING = b"250-fast.sink\r\n250-PIPELINING\r\n250-AUTH LOGIN\r\n250 OK\r\n"
END = b"\r\n.\r\n"


class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.n = 0

    def next(self):
        with self.lock:
            self.n += 1
            return self.n


def serve(sock, args, counter):
    buf = b""
    auth_lines = 0
    out = []  # replies held until the input runs dry

    def flush():
        if out:
            sock.sendall(b"".join(out))
            out.clear()

    try:
        out.append(b"220 fast.sink ready\r\n")
        while True:
            while b"\n" not in buf:
                flush()
                data = sock.recv(262144)
                if not data:
                    return
                buf += data
            line, _, buf = buf.partition(b"\n")
            line = line.rstrip(b"\r")
            if auth_lines:
                auth_lines -= 1
                out.append(b"334 UGFzc3dvcmQ6\r\n" if auth_lines else b"235 ok\r\n")
                continue
            verb = line[:4].upper()
            if verb in (b"EHLO",):
                out.append(EHLO_PIPELINING if args.pipelining else EHLO)
            elif verb == b"AUTH":
                auth_lines = 2
                out.append(b"334 VXNlcm5hbWU6\r\n")
            elif verb == b"DATA":
                out.append(b"354 go ahead\r\n")
                flush()
                buf = receive_text(sock, b"\r\n" + buf, args, counter)
                if buf is None:
                    return
                out.append(b"250 OK\r\n")
            elif verb == b"QUIT":
                out.append(b"221 bye\r\n")
                flush()
                return
            else:
                out.append(b"250 OK\r\n")
    except OSError:
        pass
    finally:
        sock.close()


def receive_text(sock, pending, args, counter):
    """Consumes the message text up to CR LF "." CR LF; returns what follows.

    `pending` starts with the CR LF that ended the DATA line, so an empty text
    ends at once; those two bytes are not part of the text."""
    digest = hashlib.sha256() if args.hash else None
    saved = [] if args.save else None
    total = 0
    skip = 2

    def take(chunk):
        nonlocal total, skip
        if skip:
            dropped = min(skip, len(chunk))
            chunk = chunk[dropped:]
            skip -= dropped
        total += len(chunk)
        if digest:
            digest.update(chunk)
        if saved is not None:
            saved.append(chunk)

    while True:
        i = pending.find(END)
        if i >= 0:
            take(pending[:i + 2])
            n = counter.next()
            if digest:
                print("MESSAGE %d %d %s" % (n, total, digest.hexdigest()), flush=True)
            if saved is not None:
                text = (b"\r\n" + b"".join(saved)).replace(b"\r\n..", b"\r\n.")[2:]
                path = os.path.join(args.save, "msg-%d.eml" % n)
                with open(path + ".part", "wb") as f:
                    f.write(text)
                os.replace(path + ".part", path)
            return pending[i + len(END):]
        # Keep the last bytes: the end marker may straddle two blocks.
        keep = len(END) - 1
        if len(pending) > keep:
            take(pending[:-keep])
            pending = pending[-keep:]
        data = sock.recv(1 << 20)
        if not data:
            return None
        pending += data


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pipelining", action="store_true")
    p.add_argument("--hash", action="store_true")
    p.add_argument("--save")
    p.add_argument("--lifetime", type=float, default=600.0)
    args = p.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    listener.settimeout(0.2)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    counter = Counter()
    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline:
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        sock.settimeout(None)
        threading.Thread(target=serve, args=(sock, args, counter), daemon=True).start()


if __name__ == "__main__":
    main()
