#!/usr/bin/python3
"""Runs Debian's tinyproxy on 127.0.0.1 as an HTTP proxy for the tests.

Usage: http_tinyproxy.py [--lifetime SECONDS]

Configuration, log and pid file live in a private temporary directory. It
only admits 127.0.0.1. As root it runs as nobody. Prints "PORT <n>" once it
accepts connections; stops on SIGTERM or after the lifetime.
"""
import argparse
import grp
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lifetime", type=float, default=120)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="tervolin-tinyproxy-")
    os.chmod(tmp, 0o777)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    proc = None
    try:
        for attempt in range(5):
            port = free_port()
            conf = os.path.join(tmp, "tinyproxy.conf")
            lines = [
                "Port %d" % port,
                "Listen 127.0.0.1",
                "Timeout 30",
                "MaxClients 16",
                "Allow 127.0.0.1",
                "LogLevel Info",
                'LogFile "%s/tinyproxy.log"' % tmp,
                'PidFile "%s/tinyproxy.pid"' % tmp,
                "DisableViaHeader Yes",
            ]
            if os.geteuid() == 0:
                group = "nogroup"
                try:
                    grp.getgrnam(group)
                except KeyError:
                    group = "nobody"
                lines += ["User nobody", "Group %s" % group]
            with open(conf, "w") as f:
                f.write("\n".join(lines) + "\n")
            proc = subprocess.Popen(["tinyproxy", "-d", "-c", conf],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and proc.poll() is None and not answers(port):
                time.sleep(0.05)
            if proc.poll() is None and answers(port):
                break
            err = proc.stderr.read().decode(errors="replace") if proc.poll() is not None else ""
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc = None
            sys.stderr.write("tinyproxy did not start (attempt %d): %s\n" % (attempt + 1, err))
        if proc is None:
            sys.exit(1)
        print("PORT %d" % port, flush=True)
        end = time.monotonic() + args.lifetime
        while not stopping and time.monotonic() < end and proc.poll() is None:
            time.sleep(0.1)
    finally:
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
