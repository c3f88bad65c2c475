#!/usr/bin/python3
"""The Windows program and its console twin, as cmd.exe and the Task Scheduler
start them (under Wine).

    console_twin_test.py WINE_RUN TERVOLIN_EXE TERVOLIN_CLI_EXE VERSION

cmd.exe waits for a console program and hands its exit status to
%ERRORLEVEL%; it does not wait for a window program. So the twin must be a
console program (PE subsystem 3) and the window program a window one (2),
and the twin's --once must bring its text and its status to a batch file.
"""
import os
import struct
import subprocess
import sys
import tempfile

wine_run, gui, cli, version = sys.argv[1:5]


def subsystem(path):
    with open(path, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    if head[pe:pe + 4] != b"PE\0\0":
        return None
    # The optional header follows the 20-byte file header; its subsystem
    # field is at offset 68 in both the 32-bit and the 64-bit layout.
    return struct.unpack_from("<H", head, pe + 24 + 68)[0]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


failed = []
if subsystem(gui) != 2:
    failed.append("tervolin.exe is not a window program (subsystem %s)" % subsystem(gui))
if subsystem(cli) != 3:
    failed.append("tervolin-cli.exe is not a console program (subsystem %s)" % subsystem(cli))

with tempfile.TemporaryDirectory(prefix="tervolin-console-") as folder:
    # No data.dat here: the cycle fails, and the status says so.
    with open(os.path.join(folder, "run.bat"), "w", newline="\r\n") as f:
        f.write('@echo off\n'
                '"%s" --once\n'
                'echo status=%%ERRORLEVEL%%\n'
                '"%s" --version\n'
                'echo status=%%ERRORLEVEL%%\n' % (windows_path(cli), windows_path(cli)))
    r = subprocess.run([wine_run, "cmd", "/c", "run.bat"], cwd=folder, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=240)
    out = r.stdout.decode("latin-1").replace("\r\n", "\n")
    err = r.stderr.decode("latin-1")
    expected = ("text: \ncaption: Tervolin by Oskwel\nstatus=1\n"
                "tervolin %s\nstatus=0\n" % version)
    if out != expected:
        failed.append("the batch file saw\n%s\ninstead of\n%s" % (out, expected))
    if "tervolin: " not in err:
        failed.append("the failed cycle wrote no reason to stderr: %r" % err)

# --autostart on, from the console twin: the Run value starts the window
# program (no console at log-in) in the folder named; off removes it.
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
with tempfile.TemporaryDirectory(prefix="tervolin autostart ") as folder:
    with open(os.path.join(folder, "run.bat"), "w", newline="\r\n") as f:
        f.write('@echo off\n'
                '"%s" --directory "%s" --autostart on\n'
                'echo status=%%ERRORLEVEL%%\n'
                'reg query "%s" /v Tervolin\n'
                '"%s" --autostart off\n'
                'echo status=%%ERRORLEVEL%%\n'
                'reg query "%s" /v Tervolin >nul 2>&1\n'
                'echo after=%%ERRORLEVEL%%\n' % (windows_path(cli), windows_path(folder), RUN_KEY,
                                                  windows_path(cli), RUN_KEY))
    r = subprocess.run([wine_run, "cmd", "/c", "run.bat"], cwd=folder, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=240)
    out = r.stdout.decode("latin-1").replace("\r\n", "\n")
    command = '"%s" --directory "%s"' % (windows_path(os.path.join(os.path.dirname(cli), os.path.basename(gui))),
                                        windows_path(folder))
    if out.count("status=0") != 2 or command.lower() not in out.lower() or "after=1" not in out:
        failed.append("--autostart: the batch file saw\n%s\nexpected the Run value %s" % (out, command))

for f in failed:
    print("FAILED:", f)
print("%s" % ("ok" if not failed else "%d failed" % len(failed)))
sys.exit(1 if failed else 0)
