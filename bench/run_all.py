#!/usr/bin/python3
"""Runs every comparison of Tervolin with its peers and prints one table.

    run_all.py BUILD_DIR [--rounds N] [--mib N] [--attach-mib N] [--only TEXT]

Each row runs all its sides interleaved (the order rotating from round to
round), N rounds, and reports for each side the best and the median of the
seconds the program itself measured, its peak memory, and the ratio of ours
to each peer (best/median; below 1 means we are faster). The peers run on
127.0.0.1: nginx serving a file of --mib MiB (also over HTTPS, with a test CA
made for the run) and the lean C SMTP sinks (offering PIPELINING; one with a
thread a connection, one of one thread with TCP_NODELAY). Every
program checks its own result (byte counts, replies); the attachment row also
checks that ours and the peer put the same text on the wire.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PY = "/usr/bin/python3"


class Peer:
    """A server started for the run; its "PORT <n>" line gives the port."""

    def __init__(self, argv, tmp, name):
        self.out = os.path.join(tmp, name + ".out")
        with open(self.out, "w") as f:
            self.proc = subprocess.Popen(argv, stdout=f, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with open(self.out) as f:
                for line in f:
                    if line.startswith("PORT "):
                        self.port = int(line.split()[1])
                        return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        sys.exit("%s did not start:\n%s" % (name, open(self.out).read()))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def run(argv, tmp):
    """Runs one side once: (seconds it reports, peak KiB)."""
    stats = os.path.join(tmp, "time")
    out = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats] + argv,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit("failed (%d): %s\n%s%s" % (out.returncode, " ".join(argv), out.stdout, out.stderr))
    seconds = float(out.stdout.split()[2])
    with open(stats) as f:
        peak = int(f.read().split()[-1])
    return seconds, peak


def compare(label, sides, rounds, tmp):
    """sides: [(name, argv)], ours first. Returns the table rows."""
    times = {name: [] for name, _ in sides}
    peaks = {name: 0 for name, _ in sides}
    for r in range(rounds):
        order = sides[r % len(sides):] + sides[:r % len(sides)]
        for name, argv in order:
            s, kib = run(argv, tmp)
            times[name].append(s)
            peaks[name] = max(peaks[name], kib)
    ours_name = sides[0][0]
    ours_best, ours_median = min(times[ours_name]), statistics.median(times[ours_name])
    rows = []
    for name, _ in sides:
        best, median = min(times[name]), statistics.median(times[name])
        ratio = "" if name == ours_name else "%.2f / %.2f" % (ours_best / best, ours_median / median)
        rows.append((label if not rows else "", name, "%.3f / %.3f" % (best, median),
                     "%.1f" % (peaks[name] / 1024), ratio))
        print("  %-22s %s" % (name, rows[-1][2]), file=sys.stderr, flush=True)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--mib", type=int, default=256)
    ap.add_argument("--attach-mib", type=int, default=100)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    b = os.path.abspath(args.build)
    http_get = os.path.join(b, "bench/http/http_get")
    line_read = os.path.join(b, "bench/net/line_read")
    smtp_client = os.path.join(b, "bench/smtp/smtp_client_bench")
    curl_get = os.path.join(b, "bench/peers/curl_get")
    curl_send = os.path.join(b, "bench/peers/curl_send")
    sink_bin = os.path.join(b, "bench/peers/smtp_sink")
    fast_sink_bin = os.path.join(b, "bench/peers/smtp_fast_sink")
    http_client = os.path.join(HERE, "peers/http_client.py")
    smtplib_client = os.path.join(HERE, "smtp/smtplib_client.py")
    have_curl = os.access(curl_get, os.X_OK) and os.access(curl_send, os.X_OK)

    tmp = tempfile.mkdtemp(prefix="tervolin_bench_")
    peers = []
    rows = []
    idle = []
    try:
        def wanted(label):
            return args.only.lower() in label.lower()

        def row(label, sides):
            if wanted(label):
                print(label, file=sys.stderr, flush=True)
                rows.extend(compare(label, sides, args.rounds, tmp))

        mib = args.mib
        if wanted("Get") or wanted("first touch") or wanted("InputFileMode"):
            nginx = Peer([PY, os.path.join(ROOT, "tests/peers/http_nginx.py"), "--big-mib", str(mib),
                          "--lifetime", "3600"], tmp, "nginx")
            peers.append(nginx)
            url = "http://127.0.0.1:%d/big.bin" % nginx.port
            run([http_get, url], tmp)  # the file into the page cache
            memory = [("tervolin", [http_get, url])]
            if have_curl:
                memory += [("libcurl", [curl_get, url]), ("libcurl+hugepage", [curl_get, "--huge", url])]
            memory.append(("python http.client", [PY, http_client, url]))
            row("Get, %d MiB into memory" % mib, memory)
            row("first touch of %d MiB, no network" % mib,
                [("tervolin body buffer", [http_get, "--touch", str(mib)]),
                 ("malloc + memset", [http_get, "--touch-plain", str(mib)])])
            ours_file, py_file = os.path.join(tmp, "ours.bin"), os.path.join(tmp, "py.bin")
            row("InputFileMode, %d MiB to a file" % mib,
                [("tervolin", [http_get, url, ours_file]),
                 ("python http.client", [PY, http_client, url, py_file])])
            if wanted("InputFileMode") and subprocess.call(["cmp", "-s", ours_file, py_file]) != 0:
                sys.exit("the downloaded files differ")
            for f in (ours_file, py_file):
                if os.path.exists(f):
                    os.remove(f)

        if wanted("HTTPS"):
            certs = os.path.join(tmp, "certs")
            subprocess.run([PY, os.path.join(ROOT, "tests/peers/tls_certs.py"), certs], check=True,
                           stdout=subprocess.DEVNULL)
            ca = os.path.join(certs, "ca.pem")
            tls = ["--cert", os.path.join(certs, "good.pem"), "--key", os.path.join(certs, "good.key")]
            nginx_tls = Peer([PY, os.path.join(ROOT, "tests/peers/http_nginx.py"), "--big-mib", str(mib),
                              "--lifetime", "3600"] + tls, tmp, "nginx_tls")
            peers.append(nginx_tls)
            url = "https://127.0.0.1:%d/big.bin" % nginx_tls.port
            run([http_get, "--ca", ca, url], tmp)  # the file into the page cache
            sides = [("tervolin", [http_get, "--ca", ca, url]),
                     ("curl -o /dev/null", ["curl", "-s", "-o", "/dev/null", "--cacert", ca,
                                            "-w", "memory %{size_download} %{time_total} s\n", url])]
            if have_curl:
                sides.append(("libcurl", [curl_get, "--cacert", ca, url]))
            row("Get over HTTPS, %d MiB into memory" % mib, sides)
            # Processor time while the client waits 5 s on a TLS server that
            # stops answering: in the handshake, and after it in ReadLn.
            stall = Peer([PY, os.path.join(ROOT, "tests/peers/tls_stall.py"), "--lifetime", "600"], tmp, "stall")
            plan = {"lifetime": 600, "tls": {"cert": tls[1], "key": tls[3]},
                    "responses": [{"mode": "silent", "read": False}]}
            silent = Peer([PY, os.path.join(ROOT, "tests/peers/http_script_server.py"), json.dumps(plan)],
                          tmp, "tls_silent")
            peers += [stall, silent]
            # The same with a 0.2 s bound gives the cost of starting TLS (the
            # trust store, the key share), which is not waiting.
            def idle_run(port, ms):
                return subprocess.run([http_get, "--idle-tls", str(port), str(ms), ca], stdout=subprocess.PIPE,
                                      text=True, timeout=120, check=True).stdout.split()

            for what, port in (("in the TLS handshake", stall.port), ("in ReadLn over TLS", silent.port)):
                out, short = idle_run(port, 5000), idle_run(port, 200)
                idle.append("waiting 5 s on a silent server %s: %s s wall, %s s processor (a 0.2 s wait: %s s)"
                            % (what, out[1], out[3], short[3]))

        row("ReadLine, 1M lines of 80 bytes",
            [("tervolin", [line_read, "readline"]), ("recv + memchr", [line_read, "memchr"])])

        if wanted("messages") or wanted("attachment"):
            sink = Peer([sink_bin, "--pipelining", "--lifetime", "3600"], tmp, "sink")
            peers.append(sink)
            port = str(sink.port)
            for mode, what in (("one", "over one connection"), ("each", "a connection each")):
                row("1,000 messages, %s" % what,
                    [("tervolin", [smtp_client, "--port", port, "--login", mode, "1000"]),
                     ("python smtplib", [PY, smtplib_client, "--port", port, "--login", mode, "1000"])])
            # The same beside a sink that answers at once (one thread,
            # TCP_NODELAY): what a client costs when the server is not what
            # sets the pace.
            fast = Peer([fast_sink_bin, "--lifetime", "3600"], tmp, "fast_sink")
            peers.append(fast)
            for mode, what in (("one", "over one connection"), ("each", "a connection each")):
                row("1,000 messages, %s, fast sink" % what,
                    [("tervolin", [smtp_client, "--port", str(fast.port), "--login", mode, "1000"]),
                     ("python smtplib", [PY, smtplib_client, "--port", str(fast.port), "--login", mode, "1000"])])
            label = "%d MiB attachment" % args.attach_mib
            if have_curl and wanted(label):
                attachment, saved = make_message(tmp, args.attach_mib, sink_bin, smtp_client, curl_send)
                row(label, [("tervolin", [smtp_client, "--port", port, "attach", attachment]),
                            ("libcurl, pre-encoded", [curl_send, port, saved])])
    finally:
        for p in peers:
            p.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    head = ("Work (best / median s of %d interleaved rounds)" % args.rounds, "Side", "Seconds",
            "Peak MiB", "Ours / peer")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    for r in [head] + rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
    for line in idle:
        print(line)
    if not have_curl:
        print("(libcurl peers not built: install libcurl4-openssl-dev)")


def make_message(tmp, mib, sink_bin, smtp_client, curl_send):
    """The attachment, and the message our client puts on the wire for it
    (saved by a sink, dots unstuffed) for the peer to upload; checks that the
    peer's upload of it reaches the sink unchanged."""
    attachment = os.path.join(tmp, "attachment.bin")
    with open(attachment, "wb") as f:
        f.write(os.urandom(mib << 20))
    saved_dir = os.path.join(tmp, "saved")
    os.mkdir(saved_dir)
    saver = Peer([sink_bin, "--save", saved_dir, "--lifetime", "600"], tmp, "saver")
    try:
        run([smtp_client, "--port", str(saver.port), "attach", attachment], tmp)
        ours = os.path.join(saved_dir, "msg-1.eml")
        run([curl_send, str(saver.port), ours], tmp)
    finally:
        saver.stop()
    if subprocess.call(["cmp", "-s", ours, os.path.join(saved_dir, "msg-2.eml")]) != 0:
        sys.exit("the attachment message differs on the wire between ours and the peer")
    return attachment, ours


if __name__ == "__main__":
    main()
