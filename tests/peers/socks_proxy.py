#!/usr/bin/python3
"""A real SOCKS proxy on 127.0.0.1, for the transport's proxy tests.

    socks_proxy.py --kind dante      [--lifetime S] [--listen ::1]
    socks_proxy.py --kind microsocks --user U --password P [--lifetime S]

dante (Debian's danted) speaks SOCKS 4, 4A and 5 without authentication;
microsocks speaks SOCKS 5, here with the user name and password method.
Both accept clients from loopback only and connect only to loopback. With
--listen ::1 dante listens, and connects onwards, on IPv6's loopback.

The proxy's configuration and log live in a temporary directory that is
removed on exit. A free port is picked here and handed to the proxy; if the
proxy fails to listen on it (another process took it in between), another
one is tried. Prints "PORT <n>" once the proxy accepts connections. Stops the
proxy and itself after --lifetime seconds (default 120) or on SIGTERM.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

DANTE_CONFIG_IPV6 = """\
logoutput: {log}
internal: ::1 port = {port}
external: ::1
clientmethod: none
socksmethod: none
{users}
client pass {{
  from: ::1/128 to: ::/0
}}
socks pass {{
  from: ::1/128 to: ::1/128
  command: connect
  protocol: tcp
}}
socks block {{
  from: 0/0 to: 0/0
}}
"""

DANTE_CONFIG = """\
logoutput: {log}
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
clientmethod: none
socksmethod: none
{users}
client pass {{
  from: 127.0.0.0/8 to: 0.0.0.0/0
}}
socks pass {{
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect
  protocol: tcp
}}
socks block {{
  from: 0.0.0.0/0 to: 0.0.0.0/0
}}
"""


LISTEN = "127.0.0.1"


def free_port():
    with socket.socket(socket.AF_INET6 if ":" in LISTEN else socket.AF_INET) as s:
        s.bind((LISTEN, 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection((LISTEN, port), timeout=0.5):
            return True
    except OSError:
        return False


def start(args, workdir, port):
    if args.kind == "dante":
        config = os.path.join(workdir, "danted.conf")
        # danted switches users for its privileged and unprivileged work only
        # when started as root; as root it must be told whom to become.
        users = "user.privileged: root\nuser.unprivileged: nobody" if os.geteuid() == 0 else ""
        with open(config, "w") as f:
            f.write((DANTE_CONFIG_IPV6 if ":" in LISTEN else DANTE_CONFIG).format(log=os.path.join(workdir, "danted.log"), port=port,
                                        users=users))
        argv = ["/usr/sbin/danted", "-f", config, "-N", "1",
                "-p", os.path.join(workdir, "danted.pid")]
    else:
        argv = ["/usr/bin/microsocks", "-i", "127.0.0.1", "-p", str(port)]
        if args.user is not None:
            argv += ["-u", args.user, "-P", args.password]
    out = open(os.path.join(workdir, "proxy.out"), "wb")
    return subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def dump(workdir):
    for name in ("proxy.out", "danted.log"):
        path = os.path.join(workdir, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                sys.stdout.write(f"--- {name}\n" + f.read().decode("latin-1"))
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kind", choices=["dante", "microsocks"], required=True)
    p.add_argument("--user")
    p.add_argument("--password", default="")
    p.add_argument("--lifetime", type=float, default=120.0)
    p.add_argument("--listen", default="127.0.0.1")
    args = p.parse_args()
    global LISTEN
    LISTEN = args.listen

    workdir = tempfile.mkdtemp(prefix="tervolin_socks_")
    proc = None

    def stop(*_):
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(2)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(workdir, ignore_errors=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    try:
        for _attempt in range(5):
            port = free_port()
            proc = start(args, workdir, port)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and proc.poll() is None and not accepts(port):
                time.sleep(0.05)
            if proc.poll() is None and accepts(port):
                print(f"PORT {port}", flush=True)
                break
            dump(workdir)
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc = None
        else:
            print("proxy did not start", flush=True)
            stop()
        deadline = time.monotonic() + args.lifetime
        while proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
        if proc.poll() is not None:
            dump(workdir)
    finally:
        stop()


if __name__ == "__main__":
    main()
