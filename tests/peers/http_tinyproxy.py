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
import tempfile

import daemon


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lifetime", type=float, default=120)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="tervolin-tinyproxy-")
    os.chmod(tmp, 0o777)

    def command(port):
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
        return ["tinyproxy", "-d", "-c", conf]

    try:
        proc, port = daemon.start("tinyproxy", command)
        print("PORT %d" % port, flush=True)
        daemon.serve(proc, args.lifetime)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
