#!/usr/bin/python3
"""OpenSSL's own test server (openssl s_server) for one TLS connection,
with the protocol versions and cipher suites a test asks for.

    tls_s_server.py --cert PEM --key PEM [--say TEXT] [--after-request]
                    [--lifetime S] [-- S_SERVER_OPTIONS...]

Options after "--" go to s_server as they are (for example "-tls1_3", or
"-tls1_2 -cipher AES128-SHA256" for RSA key exchange alone). Once the
handshake is done the server sends TEXT (escapes such as \\r\\n allowed:
a greeting, or a whole scripted dialogue, which the client reads in order)
and then passes on what the client sends. With --after-request it sends
TEXT once the client's request head has come (its blank line), and then
ends the session with its close notice (an HTTP/1.0 server's answer). Prints "PORT <n>" once it
listens, then what it saw: "SNI <name>" for the server name the client
sent, "CIPHER <suite>" once the handshake is done (a TLS 1.3 suite's name
starts with "TLS_"),
"ERROR <text>" when it failed, "DATA <line>" for each line the client sent
inside TLS, and "END" when the connection is over.
"""
import argparse
import subprocess
import sys
import threading
import time

import daemon


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--say", default="")
    ap.add_argument("--after-request", action="store_true")
    ap.add_argument("--lifetime", type=float, default=60)
    ap.add_argument("options", nargs="*")
    args = ap.parse_args()
    port = daemon.free_port()
    # -servername with a second certificate makes s_server report the name
    # the client sent; both certificates are the same.
    proc = subprocess.Popen(["openssl", "s_server", "-naccept", "1", "-accept", "127.0.0.1:%d" % port,
                             "-cert", args.cert, "-key", args.key, "-servername", "tls-s-server.invalid",
                             "-cert2", args.cert, "-key2", args.key, *args.options],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            bufsize=1, errors="replace")
    say = args.say.encode().decode("unicode_escape")
    listening = threading.Event()

    def reader():
        inside = False  # between the handshake's end and the connection's
        for line in proc.stdout:
            line = line.rstrip("\r\n")
            if line == "ACCEPT":
                listening.set()
            elif line.startswith("Hostname in TLS extension: "):
                print("SNI " + line.split(": ", 1)[1].strip('"'), flush=True)
            elif line.startswith("CIPHER is "):
                print("CIPHER " + line[len("CIPHER is "):], flush=True)
                inside = True
                # The handshake is done: what the server says now goes inside TLS.
                if say and not args.after_request:
                    proc.stdin.write(say)
                    proc.stdin.flush()
            elif ":error:" in line:
                print("ERROR " + line, flush=True)
                inside = False
            elif line in ("DONE", "ERROR") or line.startswith("   "):
                inside = False
            elif inside:
                print("DATA " + line, flush=True)
                # The blank line that ends the request's head: all of it has
                # come, so the close that follows cuts nothing of the client's.
                if args.after_request and line == "" and not proc.stdin.closed:
                    proc.stdin.write(say)
                    proc.stdin.close()  # s_server ends the session at the end of its input
        print("END", flush=True)

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    if not listening.wait(10):
        daemon.stop(proc)
        sys.exit("openssl s_server did not start")
    print("PORT %d" % port, flush=True)
    try:
        proc.wait(timeout=args.lifetime)
    except subprocess.TimeoutExpired:
        pass
    finally:
        daemon.stop(proc)
        thread.join(2)


if __name__ == "__main__":
    main()
