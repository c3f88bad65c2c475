#!/usr/bin/python3
"""A scripted HTTP (or plain TCP) server for the HTTP client's tests.

Usage: http_script_server.py PLAN_JSON

The plan is a JSON object:
  "responses": list of response objects; connection n gets responses[n]
               (the last one repeats for further connections)
  "lifetime":  seconds before the server stops by itself (default 60)
  "tls":       optional {"cert": PEM, "key": PEM, "handshake_delay": s}:
               every connection is TLS, its handshake after that delay;
               prints "SNI <name>" ("SNI -" without one) per handshake
  "bind":      the address to listen on (default "127.0.0.1"; "::1" for IPv6)

A response object:
  "read":    read the request first (header up to the empty line, then
             Content-Length bytes); default true
  "mode":    "send" (default): send "raw", then close
             "close":  close without answering (at once when "read" is false)
             "silent": keep the connection open, send nothing
             "trickle": send "raw" one byte ("piece" bytes) at a time,
                        "delay" s apart
             "sink":   read and drop everything, never answer
             "noread": never read, never answer (the client's sends back up)
             "flood":  send "raw" (with "pad") over and over until the
                       client goes away
             "endless": send "raw", then "fill" again and again until the
                       client goes (an endless header or body)
             "reset":  send "raw", then reset the connection (RST)
             "cut":    send "raw", then close; over TLS without the close
                       notice that "send" ends with (a relay cutting the page)
  "raw":     the bytes to send, as a latin-1 text; "{port}" becomes our port
  "pad":     that many more copies of "pad_char" (default "x", may be
             several bytes, e.g. a header line) after "raw"
  "long_header_kib": send a status line, then one header line of that
             many KiB, then the empty line and "ok"
  "fill":    what "endless" repeats (default 64 KiB of "x")
  "wait":    seconds to wait before sending (default 0)
  "linger":  seconds to wait after sending before closing (default 0)

Prints "PORT <n>" once listening, and "REQUEST <n> <base64>" for every
request it read, so a test can assert the exact bytes.
"""
import base64
import json
import queue
import socket
import ssl
import struct
import sys
import threading
import time

import peer_process


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                length = int(value.strip())
            except ValueError:
                length = 0
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest


def main():
    plan = json.loads(sys.argv[1])
    responses = plan["responses"]
    lifetime = float(plan.get("lifetime", 60))
    tls = plan.get("tls")
    context = None
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls["cert"], tls["key"])
    bind = plan.get("bind", "127.0.0.1")
    server = peer_process.listen(bind, backlog=16)
    port = server.getsockname()[1]
    # The test reads our output only between its calls, so a large request
    # must not block the connection's thread on a full pipe: one writer
    # thread prints, in order.
    lines = queue.Queue()

    def writer():
        while True:
            line = lines.get()
            print(line, flush=True)

    threading.Thread(target=writer, daemon=True).start()
    if context is not None:
        context.sni_callback = lambda ssl_socket, name, ctx: lines.put("SNI %s" % (name or "-"))
    deadline = time.monotonic() + lifetime
    held = []

    def serve(conn, index):
        reply = responses[min(index, len(responses) - 1)]
        mode = reply.get("mode", "send")
        raw = reply.get("raw", "").replace("{port}", str(port)).encode("latin-1")
        raw += reply.get("pad_char", "x").encode("latin-1") * int(reply.get("pad", 0))
        try:
            if context is not None:
                time.sleep(float(tls.get("handshake_delay", 0)))
                conn = context.wrap_socket(conn, server_side=True)
            if mode == "close" and not reply.get("read", True):
                conn.close()
                return
            if mode == "noread":
                held.append(conn)
                return
            if reply.get("read", True):
                request = read_request(conn)
                lines.put("REQUEST %d %s" % (index, base64.b64encode(request).decode()))
            if mode == "close":
                conn.close()
                return
            if mode == "sink":
                while conn.recv(65536):
                    pass
                conn.close()
                return
            if mode == "silent":
                held.append(conn)
                return
            if "long_header_kib" in reply:
                raw = (b"HTTP/1.0 200 OK\r\nX-Long: " + b"a" * (1024 * reply["long_header_kib"]) +
                       b"\r\n\r\nok")
            time.sleep(float(reply.get("wait", 0)))
            if mode == "endless":
                fill = reply.get("fill", "x" * 65536).encode("latin-1")
                conn.sendall(raw)
                while time.monotonic() < deadline:
                    conn.sendall(fill)
            if mode == "reset":
                conn.sendall(raw)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
                return
            if mode == "flood":
                while time.monotonic() < deadline:
                    conn.sendall(raw)
            elif mode == "trickle":
                piece = int(reply.get("piece", 1))
                for i in range(0, len(raw), piece):
                    conn.sendall(raw[i:i + piece])
                    time.sleep(float(reply.get("delay", 0.01)))
            else:
                conn.sendall(raw)
            time.sleep(float(reply.get("linger", 0)))
            if context is not None and mode != "cut":
                try:
                    conn = conn.unwrap()  # the close notice: the end is the page's end
                except (OSError, ValueError):
                    pass
            conn.close()
        except OSError:
            conn.close()

    index = 0

    def accepted(conn, _deadline):
        nonlocal index
        threading.Thread(target=serve, args=(conn, index), daemon=True).start()
        index += 1

    peer_process.serve(server, accepted, lifetime, threaded=False)
    server.close()


if __name__ == "__main__":
    main()
