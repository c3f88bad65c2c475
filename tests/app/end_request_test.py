#!/usr/bin/python3
"""The window program ends cleanly when the system asks it to: SIGTERM, SIGINT
and SIGHUP close the window as its close button does (exit status 0), also
while an error box is open, and nothing hangs. Run on a screen of its own
(with-screen.sh), so the windows can be looked for.

    end_request_test.py PROGRAM EXAMPLE_DATA_DAT
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

program, example = sys.argv[1], sys.argv[2]
FORM, BOX = "Tervolin by Oskwel", "Mendaru by Oskwel"  # the window's caption; the error box's title


def viewable_window_named(name):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE, text=True, timeout=10).stdout
    for line in tree.splitlines():
        parts = line.split()
        if len(parts) > 1 and parts[0].startswith("0x") and ('"%s"' % name) in line:
            info = subprocess.run(["xwininfo", "-id", parts[0]], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, timeout=10).stdout
            if "IsViewable" in info:
                return True
    return False


def wait_until(condition, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return False


# signal, with an error box open (no data.dat: "File not found" at start-up)
CASES = [(signal.SIGTERM, False), (signal.SIGINT, False), (signal.SIGHUP, False),
         (signal.SIGTERM, True), (signal.SIGHUP, True)]
env = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
failed = 0
for number, box in CASES:
    name = "%s%s" % (signal.Signals(number).name, " with the error box open" if box else "")
    with tempfile.TemporaryDirectory(prefix="tervolin-end-") as folder:
        if not box:
            shutil.copy(example, os.path.join(folder, "data.dat"))
            os.chmod(os.path.join(folder, "data.dat"), 0o600)  # the user's alone, or the program warns
        p = subprocess.Popen([program], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        problem = None
        if not wait_until(lambda: viewable_window_named(BOX if box else FORM), 30):
            problem = "its window did not appear"
        else:
            p.send_signal(number)
            sent = time.monotonic()
            try:
                p.wait(timeout=30)
                took = time.monotonic() - sent
            except subprocess.TimeoutExpired:
                problem = "still running 30 s after the signal"
                p.kill()
        out, err = p.communicate()
        if problem is None and p.returncode != 0:
            problem = "exit status %d" % p.returncode
        if problem:
            failed += 1
            print("FAILED %s: %s\n--- stderr\n%s" % (name, problem, err))
        else:
            print("ok %s: exit status 0, %.2f s after the signal" % (name, took))
print("%d passed, %d failed" % (len(CASES) - failed, failed))
sys.exit(1 if failed else 0)
