#!/usr/bin/python3
"""gnome-keyring-daemon's Secret Service on the current D-Bus session bus,
with an unlocked keyring in a folder of its own, for the secret store tests.

    secret_store.py [--lifetime S]

Run it inside a private session bus (dbus-run-session), never the user's.
Prints "PORT 0" once the store answers (there is no port: the store is on
the bus), and stops the daemon on SIGTERM or after --lifetime seconds.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("secret_store.py: no session bus (run the test under dbus-run-session)")
    home = tempfile.mkdtemp(prefix="keyring-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_RUNTIME_DIR=home + "/run",
               XDG_CONFIG_HOME=home + "/config")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        proc.stdin.write(b"keyring-password")
        proc.stdin.close()
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and proc.poll() is None:
            probe = subprocess.run(["secret-tool", "search", "tervolin-probe", "x"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=10)
            if b"org.freedesktop.secrets" not in probe.stderr and probe.returncode in (0, 1):
                break
            time.sleep(0.1)
        else:
            sys.exit("secret_store.py: gnome-keyring-daemon did not start")
        print("PORT 0", flush=True)
        daemon.serve(proc, args.lifetime)
    finally:
        daemon.stop(proc)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
