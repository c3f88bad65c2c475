#!/usr/bin/python3
"""The program's command line, run as a user runs it (no display needed).

    options_test.py PROGRAM VERSION
"""
import os
import subprocess
import sys
import tempfile

program, version = sys.argv[1], sys.argv[2]
UNKNOWN = "tervolin: unknown option '%s'\nTry 'tervolin --help'.\n"

# arguments, exit status, standard output (None: starts with "Usage: tervolin"), standard error
CASES = [
    (["--help"], 0, None, ""),
    (["-h"], 0, None, ""),
    (["--version"], 0, "tervolin %s\n" % version, ""),
    (["--bogus"], 2, "", UNKNOWN % "--bogus"),
    (["data.dat"], 2, "", UNKNOWN % "data.dat"),
    (["--once", "-x"], 2, "", UNKNOWN % "-x"),  # refused before any cycle runs
    (["--once", "--help"], 0, None, ""),
    # No window without a display: says so.
    ([], 2, "", "tervolin: no display (DISPLAY and WAYLAND_DISPLAY are empty).\n"
                "Run it on a desktop, or under a virtual one: xvfb-run -a tervolin\n"
                "or run one cycle without a window: tervolin --once\n"),
    # One cycle without a data.dat: the failure on stderr, status 1, nothing fetched.
    (["--once"], 1, "text: \ncaption: Tervolin by Oskwel\n", "tervolin: "),
]

# XDG_RUNTIME_DIR is unset under cron, as here.
env = {k: v for k, v in os.environ.items()
       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR")}
failed = 0
with tempfile.TemporaryDirectory(prefix="tervolin-options-") as empty:
    for args, status, out, err in CASES:
        r = subprocess.run([program] + args, cwd=empty, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=60)
        ok = r.returncode == status
        ok = ok and (r.stdout.startswith("Usage: tervolin") and "--once" in r.stdout if out is None
                     else r.stdout == out)
        ok = ok and (r.stderr.startswith(err) if err == "tervolin: " else r.stderr == err)
        if not ok:
            failed += 1
            print("FAILED %s: status %d\n--- stdout\n%s--- stderr\n%s" % (args, r.returncode, r.stdout, r.stderr))
print("%d passed, %d failed" % (len(CASES) - failed, failed))
sys.exit(1 if failed else 0)
