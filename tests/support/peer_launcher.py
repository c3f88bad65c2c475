#!/usr/bin/env python3
"""Starts the tests' peers (Linux programs) for a test program running under
Wine, which cannot start and watch a Linux process itself.

Listens on 127.0.0.1 (::1 on an IPv6-only network; ephemeral port, printed as "PORT <n>"). Each connection
carries one request, a JSON line {"argv": [...], "stdin": "...",
"stderr": true|false} (texts as Latin-1). The program runs in its own process
group; its output comes back on the connection as it is written, followed by
"\\n\\x1eEXIT <status>\\n" when it has ended. When the client closes or shuts
down its side, the group gets SIGTERM and, 2 s later, SIGKILL. The launcher
ends with the process named by --parent (checked twice a second), and stops
every peer still running then.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time


running = set()
running_lock = threading.Lock()


def stop_group(proc):
    if proc.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, 2), (signal.SIGKILL, 5)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            continue


def serve(conn):
    with conn:
        f = conn.makefile("rb")
        line = f.readline(1 << 28)  # a request may carry a large input
        if not line:
            return
        req = json.loads(line.decode("latin-1"))
        stdin_data = req.get("stdin")
        try:
            proc = subprocess.Popen(
                # Latin-1 texts carry bytes: the arguments go out as the bytes they were.
                [arg.encode("latin-1") for arg in req["argv"]],
                stdin=subprocess.PIPE if stdin_data is not None else subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT if req.get("stderr", True) else None,
                start_new_session=True,
            )
        except OSError as e:
            conn.sendall(("exec %s: %s\n\n\x1eEXIT 127\n" % (req["argv"][0], e)).encode("latin-1"))
            return
        with running_lock:
            running.add(proc)
        if stdin_data is not None:
            def feed():
                try:
                    proc.stdin.write(stdin_data.encode("latin-1"))
                    proc.stdin.close()
                except OSError:
                    pass
            threading.Thread(target=feed, daemon=True).start()

        def watch_client():
            try:
                while conn.recv(4096):
                    pass
            except OSError:
                pass
            stop_group(proc)

        threading.Thread(target=watch_client, daemon=True).start()
        try:
            while True:
                chunk = proc.stdout.read1(65536)
                if not chunk:
                    break
                conn.sendall(chunk)
            status = proc.wait()
            conn.sendall(b"\n\x1eEXIT %d\n" % status)
        except OSError:
            pass
        finally:
            stop_group(proc)
            with running_lock:
                running.discard(proc)


def main():
    # An IPv6-only network (tests/support/in-ipv6-network.sh only) has no 127.0.0.1.
    if os.environ.get("TERVOLIN_NETWORK") == "only":
        server = socket.socket(socket.AF_INET6)
        server.bind(("::1", 0))
    else:
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
    server.listen(64)
    print("PORT %d" % server.getsockname()[1], flush=True)

    def accept_loop():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    parent = int(sys.argv[sys.argv.index("--parent") + 1]) if "--parent" in sys.argv else os.getppid()
    while True:
        try:
            os.kill(parent, 0)
        except ProcessLookupError:
            break
        time.sleep(0.5)
    with running_lock:
        left = list(running)
    for proc in left:
        stop_group(proc)
    os._exit(0)


if __name__ == "__main__":
    main()
