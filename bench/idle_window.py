#!/usr/bin/python3
"""What an idle window costs: Tervolin's window waiting for its next cycle
(interval ten minutes, so none falls in the measurement) beside a bare Qt
window, the floor, both on the same virtual screen. Over the measured time
each process's processor time (utime + stime of /proc/PID/stat) and its
wake-ups (voluntary and involuntary context switches of all its threads,
/proc/PID/task/*/status) are taken.

Usage (under tests/app/with-screen.sh): idle_window.py TERVOLIN FLOOR [--seconds N] [--settle N]
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / TICKS


def wakeups(pid):
    total = 0
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            for line in open(status):
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tervolin")
    ap.add_argument("floor")
    ap.add_argument("--seconds", type=float, default=300)
    ap.add_argument("--settle", type=float, default=5)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="tervolin-idle-")
    lines = [""] * 19
    lines[3], lines[6], lines[9] = "48600100200@sms.poczta.test", "600000", "relay@poczta.test"
    lines[12], lines[15], lines[18] = "127.0.0.1:9", "relay", "secret"
    with open(os.path.join(tmp, "data.dat"), "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    os.chmod(os.path.join(tmp, "data.dat"), 0o600)
    env = dict(os.environ, HOME=tmp, QT_QPA_PLATFORM="xcb")
    procs = {}
    try:
        for name, argv in (("tervolin window", [args.tervolin]), ("bare Qt window", [args.floor])):
            procs[name] = subprocess.Popen(argv, cwd=tmp, env=env, stdout=subprocess.DEVNULL)
        time.sleep(args.settle)
        for name, proc in procs.items():
            if proc.poll() is not None:
                sys.exit("idle_window: %s ended (status %d)" % (name, proc.returncode))
        before = {name: (cpu_ms(p.pid), wakeups(p.pid)) for name, p in procs.items()}
        time.sleep(args.seconds)
        after = {name: (cpu_ms(p.pid), wakeups(p.pid)) for name, p in procs.items()}
        print("%.0f s idle, after %.0f s to settle:" % (args.seconds, args.settle))
        print("| window | CPU ms | wake-ups | threads |")
        print("|---|---|---|---|")
        for name, proc in procs.items():
            threads = len(glob.glob("/proc/%d/task/*" % proc.pid))
            print("| %s | %.0f | %d | %d |" % (name, after[name][0] - before[name][0],
                                              after[name][1] - before[name][1], threads))
    finally:
        for proc in procs.values():
            proc.terminate()
        for proc in procs.values():
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
