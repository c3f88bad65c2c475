#!/usr/bin/python3
"""One quote cycle without a window (--once), three ways, from start to
exit: `tervolin --once` alone in its folder (it runs the cycle itself, its
window's toolkit started offscreen), `tervolin --once` beside tervolin-cli
(it hands over to it), and `tervolin-cli --once`. Against Debian's nginx
serving the sample quote page and aiosmtpd (tests/peers), on the ports the
program was built for; every round must mail the quote.

Usage: once_without_toolkit.py BUILD_APP_DIR QUOTE_PORT SMTP_PORT [--rounds N]

Wall time from fork to the reaped exit and processor time from wait4, peak
resident memory from /usr/bin/time; the rounds interleaved, their order rotated, after one
uncounted probe; medians. Then, once each: the shared objects the dynamic
loader initialised (LD_DEBUG=files), its relocations and start-up time
(LD_DEBUG=statistics), and the objects mapped while the cycle waits.
"""
import argparse
import email
import email.policy
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "tests", "peers")
sys.path.insert(0, PEERS)
from peer_process import PeerProcess  # noqa: E402

PYTHON = "/usr/bin/python3"
QUOTE = "_2345,67_+1,23%_14:05:09"


def settings():
    lines = ["Tervolin", "", "Recipient:", "48600100200@sms.example.com", "", "Interval:", "600000", "",
             "Sender:", "tervolin@example.com", "", "SMTP server:", "127.0.0.1", "", "User:", "user", "",
             "Password:", "secret"]
    return "".join(l + "\r\n" for l in lines)


def measure(cmd, cwd, env, scratch):
    """wall s, cpu s, peak RSS KiB, exit status. The peak comes from
    /usr/bin/time, a small C program: a child forked from Python would carry
    Python's own peak over the exec."""
    report = os.path.join(scratch, "time.out")
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.chdir(cwd)
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        os.execve("/usr/bin/time", ["/usr/bin/time", "-f", "%M %x", "-o", report] + cmd, env)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    with open(report) as f:
        peak, code = f.read().split()[-2:]
    return wall, usage.ru_utime + usage.ru_stime, int(peak), int(code)


def loader_figures(cmd, cwd, env):
    r = subprocess.run(cmd, cwd=cwd, env=dict(env, LD_DEBUG="files"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    objects = r.stderr.count("calling init:")
    r = subprocess.run(cmd, cwd=cwd, env=dict(env, LD_DEBUG="statistics"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    relative = sum(int(n) for n in re.findall(r"number of relative relocations: (\d+)", r.stderr))
    cycles = sum(int(n) for n in re.findall(r"total startup time in dynamic loader: (\d+)", r.stderr))
    return objects, relative, cycles


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("app_dir")
    ap.add_argument("quote_port", type=int)
    ap.add_argument("smtp_port", type=int)
    ap.add_argument("--rounds", type=int, default=21)
    args = ap.parse_args()
    args.app_dir = os.path.abspath(args.app_dir)
    with tempfile.TemporaryDirectory(prefix="tervolin-once-bench-") as tmp:
        alone = os.path.join(tmp, "alone")
        os.makedirs(alone)
        shutil.copy(os.path.join(args.app_dir, "tervolin"), alone)
        work = os.path.join(tmp, "work")
        os.makedirs(work)
        with open(os.path.join(work, "data.dat"), "w") as f:
            f.write(settings())
        os.chmod(os.path.join(work, "data.dat"), 0o600)  # the user's alone, or the program warns
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_DEBUG")}
        contenders = [
            ("tervolin --once, its toolkit in the process", [os.path.join(alone, "tervolin"), "--once"]),
            ("tervolin --once, handed over", [os.path.join(args.app_dir, "tervolin"), "--once"]),
            ("tervolin-cli --once", [os.path.join(args.app_dir, "tervolin-cli"), "--once"]),
        ]
        sink_dir = os.path.join(tmp, "sink")
        peers = [PeerProcess([PYTHON, os.path.join(PEERS, "http_nginx.py"), "--port", str(args.quote_port),
                              "--lifetime", "900"]),
                 PeerProcess([PYTHON, os.path.join(PEERS, "smtp_sink.py"), "--port", str(args.smtp_port),
                              "--dir", sink_dir, "--user", "user", "--password", "secret", "--lifetime", "900"])]
        try:
            results = {name: [] for name, _ in contenders}
            mails = 0
            for round_ in range(args.rounds + 1):
                order = contenders[round_ % len(contenders):] + contenders[:round_ % len(contenders)]
                for name, cmd in order:
                    figures = measure(cmd, work, env, tmp)
                    mails += 1
                    if figures[3] != 0:
                        sys.exit("%s failed with status %d" % (name, figures[3]))
                    if round_ > 0:
                        results[name].append(figures)
            # Every cycle mailed the quote.
            for n in range(1, mails + 1):
                with open(os.path.join(sink_dir, "msg-%04d.eml" % n), "rb") as f:
                    body = email.message_from_bytes(f.read(), policy=email.policy.default).get_content()
                if body.strip() != QUOTE:
                    sys.exit("message %d is not the quote: %r" % (n, body))
            print("%d rounds, %d mails read back, each the quote\n" % (args.rounds, mails))
            print("%-46s %9s %9s %10s %8s %12s %10s" % ("run", "wall ms", "cpu ms", "peak KiB", "objects",
                                                       "rel. reloc.", "ld Mcycles"))
            for name, cmd in contenders:
                rows = results[name]
                objects, relative, cycles = loader_figures(cmd, work, env)
                print("%-46s %9.1f %9.1f %10d %8d %12d %10.2f" % (
                    name, 1000 * statistics.median(r[0] for r in rows), 1000 * statistics.median(r[1] for r in rows),
                    statistics.median(r[2] for r in rows), objects, relative, cycles / 1e6))
        finally:
            for p in peers:
                p.stop()


if __name__ == "__main__":
    main()
