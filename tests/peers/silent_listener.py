#!/usr/bin/python3
"""A listening socket that never completes a connection: a silent peer.

    silent_listener.py --bind ADDR [--port N] [--lifetime S]

Listens on ADDR (IPv4 or IPv6) and port N (default 0: any free one) with a
backlog of none, and fills that backlog with one connection of its own that
it never accepts. The system then drops every further connection request
without an answer, as a host behind a broken route does: the client's
connect neither succeeds nor fails until its own bound. Prints "PORT <n>";
stops after --lifetime seconds (default 60).
"""
import argparse
import socket
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=60)
    args = parser.parse_args()
    family = socket.AF_INET6 if ":" in args.bind else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.bind((args.bind, args.port))
    listener.listen(0)
    port = listener.getsockname()[1]
    filler = socket.socket(family, socket.SOCK_STREAM)
    filler.settimeout(5)
    filler.connect((args.bind, port))
    # The queue is full once a second attempt goes unanswered.
    probe = socket.socket(family, socket.SOCK_STREAM)
    probe.settimeout(0.3)
    try:
        probe.connect((args.bind, port))
        raise SystemExit("the backlog did not fill: a connection was completed")
    except socket.timeout:
        pass
    probe.close()
    print("PORT %d" % port, flush=True)
    time.sleep(args.lifetime)


if __name__ == "__main__":
    main()
