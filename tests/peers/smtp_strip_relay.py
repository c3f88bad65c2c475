#!/usr/bin/python3
"""A man in the middle of an SMTP session that removes STARTTLS.

    smtp_strip_relay.py --listen HOST --to PORT [--lifetime S]

Listens on HOST (for example 192.0.2.25 inside a test's own network
namespace, so that the client sees a server that is not on loopback) and
relays each connection to 127.0.0.1:PORT, byte for byte in both directions,
except that server lines announcing STARTTLS ("250-STARTTLS", "250 STARTTLS")
are dropped; a dropped last line turns the line before it into the reply's
last line. Prints "PORT <n>" once it listens, then "RELAYED <n>" whenever a
connection has ended. Stops after --lifetime seconds (default 60).
"""
import argparse
import socket
import sys
import threading

from peer_process import listen, serve


def strip(reply_lines):
    """The lines of one EHLO-style reply without STARTTLS, still well formed."""
    kept = [l for l in reply_lines if l[4:].strip().upper() != b"STARTTLS"]
    if kept and reply_lines and reply_lines[-1][3:4] == b" " and kept[-1][3:4] == b"-":
        kept[-1] = kept[-1][:3] + b" " + kept[-1][4:]
    return kept


def server_to_client(upstream, client):
    pending = b""
    reply = []
    while True:
        data = upstream.recv(65536)
        if not data:
            break
        pending += data
        while b"\n" in pending:
            line, _, pending = pending.partition(b"\n")
            reply.append(line + b"\n")
            if line[3:4] != b"-":  # the reply's last line
                client.sendall(b"".join(strip(reply)))
                reply = []
    client.shutdown(socket.SHUT_WR)


def client_to_server(client, upstream):
    while True:
        data = client.recv(65536)
        if not data:
            break
        upstream.sendall(data)
    upstream.shutdown(socket.SHUT_WR)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--listen", default="127.0.0.1")
    p.add_argument("--to", type=int, required=True)
    p.add_argument("--lifetime", type=float, default=60.0)
    args = p.parse_args()
    server = listen(args.listen)
    count = 0

    def relay(client, n):
        upstream = socket.create_connection(("127.0.0.1", args.to), timeout=args.lifetime)
        up = threading.Thread(target=client_to_server, args=(client, upstream), daemon=True)
        up.start()
        try:
            server_to_client(upstream, client)
        except OSError:
            pass
        up.join(args.lifetime)
        client.close()
        upstream.close()
        print("RELAYED %d" % n, flush=True)

    def accepted(client, _deadline):
        nonlocal count
        count += 1
        threading.Thread(target=relay, args=(client, count), daemon=True).start()

    serve(server, accepted, args.lifetime, threaded=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
