"""Runs a real server from Debian's packages for the tests.

The server gets a free port on 127.0.0.1 (tried again on another port when
something else takes it first), the wrapper prints "PORT <n>" once it
accepts connections, and stops it on SIGTERM or after a lifetime.
"""
import signal
import socket
import subprocess
import sys
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def start(name, command_for_port, attempts=5, wait=10, port=0):
    """Starts the server; `command_for_port(port)` writes its configuration
    and returns its command line. Returns (process, port); exits when it
    never came up. A given `port` is tried once; 0 takes a free one."""
    if port:
        attempts = 1
    for attempt in range(attempts):
        port = port or free_port()
        proc = subprocess.Popen(command_for_port(port), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and proc.poll() is None and not answers(port):
            time.sleep(0.05)
        if proc.poll() is None and answers(port):
            return proc, port
        err = proc.stderr.read().decode(errors="replace") if proc.poll() is not None else ""
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        sys.stderr.write("%s did not start (attempt %d): %s\n" % (name, attempt + 1, err))
    sys.exit(1)


def serve(proc, lifetime, stop_signal=signal.SIGTERM):
    """Waits until SIGTERM, the end of the lifetime or the server's own end,
    then stops the server (with `stop_signal`, then by force)."""
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    try:
        end = time.monotonic() + lifetime
        while not stopping and time.monotonic() < end and proc.poll() is None:
            time.sleep(0.1)
    finally:
        stop(proc, stop_signal)


def stop(proc, stop_signal=signal.SIGTERM):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(stop_signal)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
