#!/usr/bin/python3
"""A server that stops in the middle of a TLS handshake, on 127.0.0.1.

    tls_stall.py [--starttls] [--close] [--lifetime S]

Prints "PORT <n>" once it listens. For every connection: with --starttls it
first plays an SMTP server up to STARTTLS (greeting, an EHLO reply offering
STARTTLS, "220" to STARTTLS); then it reads the client's first TLS message
and either says nothing more (the default) or, with --close, closes the
connection. Prints "HELLO <n>" with the byte count of what it read there.
Stops by itself after --lifetime seconds (default 60).
"""
import argparse
import socket
import time

from peer_process import listen, serve


def stall(conn, args):
    with conn:
        conn.settimeout(args.lifetime)
        reader = conn.makefile("rb")
        if args.starttls:
            conn.sendall(b"220 stall.test ready\r\n")
            while True:
                line = reader.readline()
                if not line:
                    return
                verb = line.split(b" ")[0].strip().upper()
                if verb == b"EHLO":
                    conn.sendall(b"250-stall.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n")
                elif verb == b"STARTTLS":
                    conn.sendall(b"220 go ahead\r\n")
                    break
                else:
                    conn.sendall(b"250 OK\r\n")
        hello = reader.peek(5) if hasattr(reader, "peek") else b""
        print("HELLO %d" % len(hello), flush=True)
        if args.close:
            conn.shutdown(socket.SHUT_RDWR)
            return
        time.sleep(args.lifetime)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--starttls", action="store_true")
    p.add_argument("--close", action="store_true")
    p.add_argument("--lifetime", type=float, default=60.0)
    args = p.parse_args()
    serve(listen(), lambda conn, _deadline: stall(conn, args), args.lifetime)

if __name__ == "__main__":
    main()
