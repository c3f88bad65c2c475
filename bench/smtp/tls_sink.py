#!/usr/bin/python3
"""A lean SMTP sink over TLS for the TLS benchmarks: accepts everything,
keeps nothing.

    tls_sink.py --cert PEM --key KEY (--implicit | --starttls) [--lifetime S]

Prints "PORT <n>" once it listens on 127.0.0.1. With --implicit it speaks
TLS from the first byte; with --starttls it offers STARTTLS and refuses
everything but EHLO, STARTTLS and QUIT before it. Offers AUTH LOGIN and
takes any credentials. For every message it prints "MESSAGE <n> <bytes>
<sha256>" over the text after DATA up to and with the final "." line, as
it came (still dot-stuffed), so two clients can be shown to have sent the same bytes. It
reads in large blocks and only looks for the end of the text, so the client
sets the pace. One thread per connection; stops after --lifetime seconds.
"""
import argparse
import hashlib
import socket
import ssl
import sys
import threading
import time

END = b"\r\n.\r\n"
lock = threading.Lock()
count = [0]


def serve(sock, args, context):
    buf = b""
    auth_lines = 0
    secure = args.implicit
    try:
        if secure:
            sock = context.wrap_socket(sock, server_side=True)
        sock.sendall(b"220 tls.sink ready\r\n")
        while True:
            while b"\n" not in buf:
                data = sock.recv(262144)
                if not data:
                    return
                buf += data
            line, _, buf = buf.partition(b"\n")
            line = line.rstrip(b"\r")
            if auth_lines:
                auth_lines -= 1
                sock.sendall(b"334 UGFzc3dvcmQ6\r\n" if auth_lines else b"235 ok\r\n")
                continue
            verb = line.split(b" ")[0].upper()
            if verb == b"EHLO":
                sock.sendall(b"250-tls.sink\r\n250-AUTH LOGIN\r\n250 OK\r\n" if secure
                             else b"250-tls.sink\r\n250-STARTTLS\r\n250 OK\r\n")
            elif verb == b"STARTTLS" and not secure:
                sock.sendall(b"220 go ahead\r\n")
                sock = context.wrap_socket(sock, server_side=True)
                secure, buf = True, b""
            elif verb == b"QUIT":
                sock.sendall(b"221 bye\r\n")
                return
            elif not secure:
                sock.sendall(b"530 STARTTLS first\r\n")
            elif verb == b"AUTH":
                auth_lines = 2
                sock.sendall(b"334 VXNlcm5hbWU6\r\n")
            elif verb == b"DATA":
                sock.sendall(b"354 go\r\n")
                digest = hashlib.sha256()
                size = 0
                data = buf
                while True:
                    at = data.find(END)
                    if at >= 0:
                        digest.update(data[:at + len(END)])
                        size += at + len(END)
                        buf = data[at + len(END):]
                        break
                    keep = len(data) - len(END) + 1  # an end may span two reads
                    if keep > 0:
                        digest.update(data[:keep])
                        size += keep
                        data = data[keep:]
                    more = sock.recv(1 << 20)
                    if not more:
                        return
                    data += more
                with lock:
                    count[0] += 1
                    n = count[0]
                print("MESSAGE %d %d %s" % (n, size, digest.hexdigest()), flush=True)
                sock.sendall(b"250 ok\r\n")
            else:
                sock.sendall(b"250 ok\r\n")
    except (OSError, ssl.SSLError):
        pass
    finally:
        sock.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    mode = p.add_mutually_exclusive_group(required=True)
    mode.add_argument("--implicit", action="store_true")
    mode.add_argument("--starttls", action="store_true")
    p.add_argument("--lifetime", type=float, default=600.0)
    args = p.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(0.2)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    end = time.monotonic() + args.lifetime
    while time.monotonic() < end:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(None)
        threading.Thread(target=serve, args=(conn, args, context), daemon=True).start()
    sys.stdout.flush()


if __name__ == "__main__":
    main()
