#!/usr/bin/python3
"""OpenSSL's own test server (openssl s_server, TLS 1.2) that asks its
client to renegotiate in the middle of an HTTP exchange.

    tls_renegotiate.py --cert PEM --key PEM [--lifetime S]

For each connection: once the client's request has arrived, the server
sends a HelloRequest (s_server's "r" command), waits a second for the
client's answer, then sends a small HTTP response and closes. Prints
"PORT <n>" once it listens, then what the server saw as it comes: "HELLO"
for each client hello (a second one on a connection: the client
renegotiated) and "ALERT <text>" for each alert the client sent.
"""
import argparse
import subprocess
import sys
import threading
import time

import daemon

PAGE = "HTTP/1.0 200 OK\nContent-Length: 14\n\nrenegotiated\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--lifetime", type=float, default=60)
    args = ap.parse_args()
    port = daemon.free_port()
    proc = subprocess.Popen(["openssl", "s_server", "-tls1_2", "-state", "-crlf", "-accept", "127.0.0.1:%d" % port,
                             "-cert", args.cert, "-key", args.key],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            bufsize=1)
    deadline = time.monotonic() + 10
    while not daemon.answers(port):
        if time.monotonic() > deadline or proc.poll() is not None:
            sys.exit("openssl s_server did not start")
        time.sleep(0.05)
    # The probe above was a connection too: s_server saw it come and go.
    print("PORT %d" % port, flush=True)

    requests = []

    def reader():
        for line in proc.stdout:
            if "read client hello" in line:
                print("HELLO", flush=True)
            elif "alert read" in line:
                print("ALERT " + line.strip(), flush=True)
            elif line.startswith("GET "):
                requests.append(line)

    threading.Thread(target=reader, daemon=True).start()
    end = time.monotonic() + args.lifetime
    served = 0
    try:
        while time.monotonic() < end and proc.poll() is None:
            if len(requests) > served:
                served += 1
                proc.stdin.write("r\n")
                proc.stdin.flush()
                time.sleep(1)
                proc.stdin.write(PAGE)
                proc.stdin.flush()
                time.sleep(0.3)
                proc.stdin.write("q\n")
                proc.stdin.flush()
            time.sleep(0.05)
    finally:
        daemon.stop(proc)


if __name__ == "__main__":
    main()
