#!/usr/bin/python3
"""The program's command line, run as a user runs it (no display needed).

    options_test.py PROGRAM VERSION [--cli]

--cli: PROGRAM is tervolin-cli, which has no window to open.
"""
import os
import subprocess
import sys
import tempfile

program, version = sys.argv[1], sys.argv[2]
cli = sys.argv[3:] == ["--cli"]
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
    (["--autostart"], 2, "", "tervolin: --autostart takes on or off\nTry 'tervolin --help'.\n"),
    (["--autostart", "yes"], 2, "", "tervolin: --autostart takes on or off\nTry 'tervolin --help'.\n"),
    (["--directory"], 2, "", "tervolin: --directory takes a folder\nTry 'tervolin --help'.\n"),
    (["--directory", "/no/such/folder"], 2, "", "tervolin: cannot change to the folder '/no/such/folder'\n"),
    # No window without a display (or without a toolkit): says so.
    ([], 2, "", "tervolin: this program has no window; run one cycle with --once, or open the window "
                "with tervolin\n" if cli else
                "tervolin: no display (DISPLAY and WAYLAND_DISPLAY are empty).\n"
                "Run it on a desktop, or under a virtual one: xvfb-run -a tervolin\n"
                "or run one cycle without a window: tervolin --once\n"),
    # The sign-in's options: a bound that is no number is refused before
    # anything runs; without a data.dat the sign-in and the password prompt
    # fail with status 1 before asking anything.
    (["--sign-in", "--timeout", "soon"], 2, "", "tervolin: --timeout takes a number of seconds\n"),
    (["--sign-in", "--timeout", "0"], 2, "", "tervolin: --timeout takes a number of seconds\n"),
    (["--sign-in"], 1, "", "tervolin: "),
    (["--store-password"], 1, "", "tervolin: "),
    # One cycle without a data.dat: the failure on stderr, status 1, nothing fetched.
    (["--once"], 1, "text: \ncaption: Tervolin by Oskwel\n", "tervolin: "),
]
if cli:  # its session entry would start a program without a window
    CASES.append((["--autostart", "on"], 2, "", "tervolin: this program has no window to start with the session; "
                                                "use tervolin --autostart\n"))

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


def desktop_exec_words(value):
    """The words of a desktop entry's Exec value (string escapes, then quoting)."""
    value = value.replace("\\\\", "\x00").replace("\\s", " ").replace("\\n", "\n").replace("\\t", "\t") \
                 .replace("\\r", "\r").replace("\x00", "\\")
    words, word, quoted, i = [], None, False, 0
    while i < len(value):
        c = value[i]
        if quoted and c == "\\" and i + 1 < len(value):
            word, i = (word or "") + value[i + 1], i + 2
            continue
        if c == '"':
            quoted, word = not quoted, word or ""
        elif c == " " and not quoted:
            if word is not None:
                words.append(word)
            word = None
        else:
            word = (word or "") + c
        i += 1
    if word is not None:
        words.append(word)
    return [w.replace("%%", "%") for w in words]


# tervolin-cli has no window to start (its refusal is among the cases).
if not cli:
    # --autostart on writes an XDG autostart entry for this program in the folder
    # named (blanks, quotes, $, % and a backslash in its name); off removes it.
    with tempfile.TemporaryDirectory(prefix="tervolin-autostart-") as home:
        folder = os.path.join(home, 'my "quotes" $HOME 100% a\\b')
        os.mkdir(folder)
        open(os.path.join(folder, "data.dat"), "w").close()
        entry = os.path.join(home, ".config", "autostart", "tervolin.desktop")
        own = dict(env, HOME=home)
        own.pop("XDG_CONFIG_HOME", None)
        problems = []
        r = subprocess.run([program, "--directory", folder, "--autostart", "on"], env=own, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=60)
        if r.returncode != 0 or r.stderr or entry not in r.stdout or not os.path.exists(entry):
            problems.append("on: status %d, %r, %r" % (r.returncode, r.stdout, r.stderr))
        else:
            import configparser
            parser = configparser.RawConfigParser(interpolation=None)
            parser.optionxform = str
            parser.read(entry)
            fields = parser["Desktop Entry"]
            if desktop_exec_words(fields["Exec"]) != [os.path.realpath(program)]:
                problems.append("Exec %r" % fields["Exec"])
            if fields["Path"].replace("\\\\", "\\") != folder or fields["Type"] != "Application":
                problems.append("Path %r" % fields["Path"])
            v = subprocess.run(["desktop-file-validate", entry], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if v.returncode != 0 or "error" in v.stdout:
                problems.append("desktop-file-validate: " + v.stdout)
        r = subprocess.run([program, "--autostart", "off"], env=own, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=60)
        if r.returncode != 0 or os.path.exists(entry):
            problems.append("off: status %d, %r" % (r.returncode, r.stderr))
        r = subprocess.run([program, "--autostart", "off"], env=own, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=60)
        if r.returncode != 0:
            problems.append("off again: status %d, %r" % (r.returncode, r.stderr))
        for p in problems:
            failed += 1
            print("FAILED --autostart: " + p)
        CASES.append(None)
print("%d passed, %d failed" % (len(CASES) - failed, failed))
sys.exit(1 if failed else 0)
