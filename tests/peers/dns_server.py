#!/usr/bin/python3
"""A name server on 127.0.0.1 that is slow or silent.

    dns_server.py [--port N] [--answer-after S] [--lifetime S]

Listens for UDP queries on 127.0.0.1 (port 53 by default: the resolver
asks no other) and prints "PORT <n>" once it does, then "QUERY <name>" for
every query. Without --answer-after it never answers; with it, it answers
each query after S seconds with the address 127.0.0.1. Stops by itself
after --lifetime seconds (default 60).
"""
import argparse
import socket
import struct
import threading
import time


def question_name(query):
    labels, at = [], 12
    while at < len(query) and query[at] != 0:
        length = query[at]
        labels.append(query[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels), at + 5  # the zero byte, then type and class


def answer(query, end):
    header = query[:2] + struct.pack(">HHHHH", 0x8180, 1, 1, 0, 0)
    record = struct.pack(">HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
    return header + query[12:end] + record


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=53)
    p.add_argument("--answer-after", type=float, default=None)
    p.add_argument("--lifetime", type=float, default=60.0)
    args = p.parse_args()
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", args.port))
    print("PORT %d" % server.getsockname()[1], flush=True)
    server.settimeout(args.lifetime)
    stop = time.monotonic() + args.lifetime
    while time.monotonic() < stop:
        try:
            query, peer = server.recvfrom(512)
        except socket.timeout:
            break
        name, end = question_name(query)
        print("QUERY %s" % name, flush=True)
        if args.answer_after is not None:
            threading.Timer(args.answer_after, server.sendto, (answer(query, end), peer)).start()


if __name__ == "__main__":
    main()
