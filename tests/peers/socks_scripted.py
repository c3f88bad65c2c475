#!/usr/bin/python3
"""A scripted SOCKS server on 127.0.0.1: it reads the client's SOCKS 4, 4A
or 5 messages, records them, and answers with the bytes it was given.

    socks_scripted.py [--reply4 HEX] [--method HEX] [--auth HEX] [--reply5 HEX]
                      [--chunk N] [--delay MS] [--after TEXT]
                      [--close-at STAGE] [--silent-at STAGE] [--then-close]
                      [--lifetime S]

The client's first byte picks the dialogue:
  4: reads the request (8 bytes, the user id up to its zero byte and, for an
     address 0.0.0.x with x not 0, the host name up to its zero byte) and
     answers --reply4 (default 005a000000000000, granted).
  5: reads the method offer and answers --method (default 0500); when the
     answer chose method 2, reads the user name and password message and
     answers --auth (default 0100); then reads the connect request and answers
     --reply5 (default 05000001 7f000001 0000, success with an IPv4 address).
Every message read is printed as "RECV <stage> <hex>" (stages: request4,
methods, auth, request5). Each answer is sent in pieces of --chunk bytes
(0 = whole) with --delay ms between the pieces. With --close-at STAGE the
connection is closed instead of answering that stage; with --silent-at STAGE
the server never answers it (and holds the connection until the client goes).

After the last answer the server sends the --after text (if any) and then,
unless --then-close closes the connection at once, echoes every byte it
receives, so a test can see that the tunnel carries the
protocol that follows and that no reply byte was left unread.

Prints "PORT <n>" once it listens; serves connections one after another;
stops after --lifetime seconds (default 60).
"""
import argparse
import sys
import time

from peer_process import listen, serve


class Closed(Exception):
    pass


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise Closed()
        data += chunk
    return data


def read_to_zero(conn, limit=1024):
    data = b""
    while len(data) < limit:
        b = read_exact(conn, 1)
        data += b
        if b == b"\0":
            return data
    raise Closed()


def record(stage, data):
    print(f"RECV {stage} {data.hex()}", flush=True)


def answer(conn, args, stage, data):
    if args.close_at == stage:
        raise Closed()
    if args.silent_at == stage:
        while conn.recv(4096):
            pass
        raise Closed()
    step = args.chunk if args.chunk > 0 else len(data)
    for i in range(0, len(data), step):
        if i:
            time.sleep(args.delay / 1000.0)
        conn.sendall(data[i:i + step])


def dialogue(conn, args):
    version = read_exact(conn, 1)
    if version == b"\x04":
        head = version + read_exact(conn, 7)
        request = head + read_to_zero(conn)
        if head[4:7] == b"\0\0\0" and head[7] != 0:
            request += read_to_zero(conn)
        record("request4", request)
        answer(conn, args, "request4", bytes.fromhex(args.reply4))
    elif version == b"\x05":
        count = read_exact(conn, 1)
        record("methods", version + count + read_exact(conn, count[0]))
        method = bytes.fromhex(args.method)
        answer(conn, args, "methods", method)
        if len(method) > 1 and method[1] == 2:
            head = read_exact(conn, 2)
            user = read_exact(conn, head[1])
            plen = read_exact(conn, 1)
            record("auth", head + user + plen + read_exact(conn, plen[0]))
            answer(conn, args, "auth", bytes.fromhex(args.auth))
        head = read_exact(conn, 4)
        if head[3] == 1:
            rest = read_exact(conn, 4 + 2)
        elif head[3] == 3:
            n = read_exact(conn, 1)
            rest = n + read_exact(conn, n[0] + 2)
        elif head[3] == 4:
            rest = read_exact(conn, 16 + 2)
        else:
            rest = b""
        record("request5", head + rest)
        answer(conn, args, "request5", bytes.fromhex(args.reply5))
    else:
        record("unknown", version)
        return
    if args.after:
        conn.sendall(args.after.encode("latin-1").decode("unicode_escape").encode("latin-1"))
    if args.then_close:
        return
    while True:
        data = conn.recv(4096)
        if not data:
            return
        conn.sendall(data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--reply4", default="005a000000000000")
    p.add_argument("--method", default="0500")
    p.add_argument("--auth", default="0100")
    p.add_argument("--reply5", default="050000017f0000010000")
    p.add_argument("--chunk", type=int, default=0)
    p.add_argument("--delay", type=int, default=0)
    p.add_argument("--after", default="")
    p.add_argument("--close-at")
    p.add_argument("--silent-at")
    p.add_argument("--then-close", action="store_true")
    p.add_argument("--lifetime", type=float, default=60.0)
    args = p.parse_args()

    def one(conn, deadline):
        with conn:
            conn.settimeout(max(1.0, deadline - time.monotonic()))
            try:
                dialogue(conn, args)
            except (Closed, OSError):
                pass
        print("CLOSED", flush=True)

    serve(listen(), one, args.lifetime, threaded=False)


if __name__ == "__main__":
    main()
