#!/usr/bin/python3
"""The whole job, one quote cycle from start to exit, beside what a user
would run instead: a cron line of curl | sed | msmtp, and a short Python
script with urllib and smtplib. Run by bench/whole_job.sh inside a network
namespace of its own (fixed ports there: the quote page's address is built
into the program).

Usage: whole_job.py PROGRAM_HTTP PROGRAM_HTTPS SINK MEASURE [--rounds N] [--breakdown]

Ours is tervolin-cli beside each PROGRAM where it was built (the program a
job without a window runs; it links no toolkit), and "tervolin --once" too.

Peers: Debian's nginx with the quote page on 127.0.0.1:8080 (http) and
:8443 (https, the test CA's certificate), and bench/peers/smtp_fast_sink on
25 (no TLS), 587 (STARTTLS) and 465 (TLS from the first byte), every
message saved and read back with Python's email package. Each contender
runs as one process tree per cycle under bench/peers/measure: wall time
from fork to the reaped exit, processor time and peak resident memory (the
largest process of the tree) from wait4. The rounds are interleaved, their order rotated each
round, after one uncounted probe. The medians go into one table with the
ratios of Tervolin's wall time and peak memory to those of the fastest
other contender (the lowest median wall time), and, beside them, its peak
memory to the leanest other contender's.

--breakdown runs each Tervolin row once more under strace -c, with
LD_DEBUG=statistics, and under perf stat where perf runs.
"""
import argparse
import email
import email.policy
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "tests", "peers")
sys.path.insert(0, PEERS)
import tls_certs  # noqa: E402

PAGE_PATH = "/notowania/ind_warset.shtml"
MEASURE = None  # bench/peers/measure, given on the command line
SENDER, RECIPIENT, USER, PASSWORD = "relay@poczta.test", "48600100200@sms.poczta.test", "relay", "secret"

PYTHON_SCRIPT = r'''
import re, smtplib, ssl, sys, urllib.request
from email.message import EmailMessage
url, host, port, mode, bundle = sys.argv[1:6]
context = ssl.create_default_context(cafile=bundle)
page = urllib.request.urlopen(url, context=context, timeout=60).read().decode("latin-1")
text = re.sub(r"<[^>]*>", "", page)
start = text.find("opened portfolio")
quote = "_" + text[start + 18:start + 41].replace(" ", "_")
msg = EmailMessage()
msg["From"], msg["To"], msg["Subject"] = "%(sender)s", "%(recipient)s", "ZOZ20ID"
msg.set_content(quote)
if mode == "implicit":
    smtp = smtplib.SMTP_SSL(host, int(port), context=context, timeout=60)
else:
    smtp = smtplib.SMTP(host, int(port), timeout=60)
    if mode == "starttls":
        smtp.starttls(context=context)
smtp.login("%(user)s", "%(password)s")
smtp.send_message(msg)
smtp.quit()
''' % {"sender": SENDER, "recipient": RECIPIENT, "user": USER, "password": PASSWORD}

# The same cut as the program's: tags dropped, 23 characters from 18 past
# the marker, blanks turned into "_", a "_" before it.
SHELL_LINE = (
    "curl -sS --fail --max-time 60 --cacert \"$BUNDLE\" \"$URL\""
    " | tr -d '\\r\\n' | sed -e 's/<[^>]*>//g'"
    " | grep -o 'opened portfolio.\\{25\\}' | head -n 1 | cut -c19-41 | tr ' ' _ | sed 's/^/_/'"
    " | { printf 'From: %s\\nTo: %s\\nSubject: ZOZ20ID\\n\\n' \"$SENDER\" \"$RECIPIENT\"; cat; }"
    " | msmtp --host=127.0.0.1 --port=\"$PORT\" $TLS --tls-trust-file=\"$BUNDLE\" --auth=login"
    " --user=\"$USER\" --passwordeval='echo \"$PASSWORD\"' --from=\"$SENDER\" -- \"$RECIPIENT\""
)
MSMTP_TLS = {"clear": "--tls=off", "starttls": "--tls=on --tls-starttls=on", "implicit": "--tls=on --tls-starttls=off"}
SMTP_PORT = {"clear": 25, "starttls": 587, "implicit": 465}

ROWS = [
    # label, page scheme, SMTP mode, trust store
    ("http page, SMTP in the clear", "http", "clear", "test"),
    ("https page, STARTTLS", "https", "starttls", "test"),
    ("https page, STARTTLS, real-size trust store", "https", "starttls", "system"),
    ("https page, implicit TLS on 465", "https", "implicit", "test"),
]


def start_peer(argv, keys):
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
    found = {}
    deadline = time.monotonic() + 20
    while len(found) < len(keys) and time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        word, _, value = line.strip().partition(" ")
        if word in keys:
            found[word] = value
    if len(found) < len(keys):
        proc.kill()
        sys.exit("whole_job: %s did not start" % argv[0])
    return proc


def measure(argv, cwd, env):
    """Runs `argv` under the small launcher bench/peers/measure, which
    reports wall, processor time and peak RSS from wait4."""
    out = subprocess.run([MEASURE] + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, timeout=120)
    lines = out.stderr.strip().splitlines()
    wall, cpu, rss, status = (int(x) for x in lines[-1].split())
    if status != 0:
        sys.exit("whole_job: %s failed (status %d):\n%s" % (" ".join(argv[:3]), status, "\n".join(lines[:-1])))
    return wall / 1000, cpu / 1000, rss / 1024


def write_settings(folder, smtp_mode):
    lines = [""] * 19
    lines[3], lines[6], lines[9] = RECIPIENT, "600000", SENDER
    lines[12], lines[15], lines[18] = "127.0.0.1:%d" % SMTP_PORT[smtp_mode], USER, PASSWORD
    path = os.path.join(folder, "data.dat")
    with open(path, "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    os.chmod(path, 0o600)


class Mailbox:
    """The sink's saved messages; each run must add exactly one, with the
    quote as its body."""

    def __init__(self, folder):
        self.folder, self.seen = folder, 0

    def check(self, who, expected):
        names = sorted(os.listdir(self.folder), key=lambda n: int(n[4:-4]))
        if len(names) != self.seen + 1:
            sys.exit("whole_job: %s left %d messages, not one (%d before)" % (who, len(names) - self.seen, self.seen))
        self.seen += 1
        with open(os.path.join(self.folder, names[-1]), "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        body = message.get_body().get_content().strip()
        if message["Subject"] != "ZOZ20ID" or body != expected:
            sys.exit("whole_job: %s mailed %r (subject %r), not %r" % (who, body, message["Subject"], expected))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program_http")
    ap.add_argument("program_https")
    ap.add_argument("sink")
    ap.add_argument("measure")
    ap.add_argument("--rounds", type=int, default=21)
    ap.add_argument("--breakdown", action="store_true")
    args = ap.parse_args()
    global MEASURE
    MEASURE = os.path.abspath(args.measure)

    tmp = tempfile.mkdtemp(prefix="tervolin-whole-job-")
    procs = []
    try:
        certs = tls_certs.make(os.path.join(tmp, "certs"))
        bundles = {"test": os.path.join(certs, "ca.pem"), "system": os.path.join(tmp, "system-and-test.pem")}
        with open(bundles["system"], "w") as out:
            out.write(open("/etc/ssl/certs/ca-certificates.crt").read() + open(bundles["test"]).read())
        cert, key = os.path.join(certs, "good.pem"), os.path.join(certs, "good.key")
        nginx = os.path.join(PEERS, "http_nginx.py")
        procs.append(start_peer(["/usr/bin/python3", nginx, "--port", "8080", "--lifetime", "3600"], ["PORT"]))
        procs.append(start_peer(["/usr/bin/python3", nginx, "--port", "8443", "--cert", cert, "--key", key,
                                 "--lifetime", "3600"], ["PORT"]))
        clear_mail, tls_mail = os.path.join(tmp, "mail-clear"), os.path.join(tmp, "mail-tls")
        os.mkdir(clear_mail)
        os.mkdir(tls_mail)
        procs.append(start_peer([args.sink, "--port", "25", "--save", clear_mail, "--lifetime", "3600"], ["PORT"]))
        procs.append(start_peer([args.sink, "--port", "587", "--tls-port", "465", "--cert", cert, "--key", key,
                                 "--save", tls_mail, "--lifetime", "3600"], ["PORT", "TLSPORT"]))
        mailboxes = {"clear": Mailbox(clear_mail), "starttls": Mailbox(tls_mail)}
        mailboxes["implicit"] = mailboxes["starttls"]
        script = os.path.join(tmp, "relay.py")
        with open(script, "w") as f:
            f.write(PYTHON_SCRIPT)
        page = open(os.path.join(PEERS, "http_site", PAGE_PATH.lstrip("/")), encoding="latin-1").read()
        import re
        text = re.sub(r"<[^>]*>", "", page)
        at = text.find("opened portfolio")
        expected = "_" + text[at + 18:at + 41].replace(" ", "_")

        table = []
        for label, scheme, mode, store in ROWS:
            url = "%s://127.0.0.1:%d%s" % (scheme, 8080 if scheme == "http" else 8443, PAGE_PATH)
            folder = os.path.join(tmp, "run-" + mode + "-" + scheme)
            os.makedirs(folder, exist_ok=True)
            write_settings(folder, mode)
            base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tmp, "LANG": "C.UTF-8"}
            ours_env = dict(base, SSL_CERT_FILE=bundles[store])
            shell_env = dict(base, BUNDLE=bundles[store], URL=url, PORT=str(SMTP_PORT[mode]), TLS=MSMTP_TLS[mode],
                             SENDER=SENDER, RECIPIENT=RECIPIENT, USER=USER, PASSWORD=PASSWORD)
            program = args.program_http if scheme == "http" else args.program_https
            # A job without a window runs tervolin-cli, which links no
            # toolkit; "tervolin --once" hands over to it after loading Qt.
            cli = os.path.join(os.path.dirname(program), "tervolin-cli")
            ours = [("tervolin-cli --once", [cli, "--once"], ours_env)] if os.access(cli, os.X_OK) else []
            sides = ours + [
                ("tervolin --once", [program, "--once"], ours_env),
                ("curl|msmtp", ["/bin/sh", "-c", SHELL_LINE], shell_env),
                ("python", [sys.executable, "-S", script, url, "127.0.0.1", str(SMTP_PORT[mode]), mode,
                            bundles[store]], base),
            ]
            results = {name: [] for name, _, _ in sides}
            for round_number in range(args.rounds + 1):
                shift = round_number % len(sides)
                for name, argv, env in sides[shift:] + sides[:shift]:
                    figures = measure(argv, folder, env)
                    mailboxes[mode].check(name, expected)
                    if round_number:  # the first round is the uncounted probe
                        results[name].append(figures)
            medians = {name: [statistics.median(f[i] for f in runs) for i in range(3)]
                       for name, runs in results.items()}
            table.append((label, medians))
            if args.breakdown:
                breakdown(sides[0][1][0], folder, ours_env, label)
                mailboxes[mode].seen = len(os.listdir(mailboxes[mode].folder))

        names = [name for name in table[0][1]]
        ours_name = names[0]
        print("\n%d rounds, medians (wall ms / CPU ms / peak RSS MiB); ratios = %s : the fastest other"
              " contender (by wall), and its peak RSS beside the leanest other's" % (args.rounds, ours_name))
        print("| run | " + " | ".join(names) + " | wall ratio | RSS ratio | RSS : leanest |")
        print("|---|" + "---|" * (len(names) + 3))
        for label, medians in table:
            others = [medians[n] for n in names if not n.startswith("tervolin")]
            ours = medians[ours_name]
            fastest = min(others, key=lambda o: o[0])
            cells = ["%.1f / %.1f / %.1f" % tuple(medians[n]) for n in names]
            print("| %s | %s | %.2f | %.2f | %.2f |" % (label, " | ".join(cells), ours[0] / fastest[0],
                                                        ours[2] / fastest[2], ours[2] / min(o[2] for o in others)))
    finally:
        for proc in procs:
            proc.send_signal(signal.SIGTERM)
        for proc in procs:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)


def breakdown(program, folder, env, label):
    print("\n== breakdown: %s" % label)
    out = subprocess.run(["strace", "-f", "-c", "-o", "/dev/stdout", program, "--once"], cwd=folder, env=env,
                         capture_output=True, text=True) if shutil.which("strace") else None
    if out:
        print("-- strace -c (top 12)")
        print("\n".join(out.stdout.splitlines()[:14]))
    # Where the wall time waits: the longest gaps between system calls.
    if shutil.which("strace"):
        trace = os.path.join(tempfile.gettempdir(), "whole-job-trace-%s.txt" % os.path.basename(folder))
        subprocess.run(["strace", "-f", "-tt", "-T", "-o", trace, program, "--once"], cwd=folder, env=env,
                       capture_output=True)
        waits = []
        for line in open(trace):
            text = line.rstrip()
            if text.endswith(">") and "<" in text and text[text.rindex("<") + 1].isdigit():
                took = float(text[text.rindex("<") + 1:-1])
                waits.append((took, text.split(None, 2)[2][:110]))
        print("-- the longest system calls (s)")
        for took, call in sorted(waits, reverse=True)[:6]:
            print("%9.6f  %s" % (took, call))
    out = subprocess.run([program, "--once"], cwd=folder, env=dict(env, LD_DEBUG="statistics"),
                         capture_output=True, text=True)
    print("-- LD_DEBUG=statistics")
    print("\n".join(line.split(":", 1)[-1].strip() for line in out.stderr.splitlines() if "relocation" in line
                    or "objects" in line or "startup" in line))
    maps = subprocess.run(["sh", "-c", "ldd %s | wc -l" % program], capture_output=True, text=True)
    print("-- shared objects linked (ldd): %s" % maps.stdout.strip())
    if shutil.which("perf"):
        out = subprocess.run(["perf", "stat", "-e", "task-clock,instructions,context-switches", program, "--once"],
                             cwd=folder, env=env, capture_output=True, text=True)
        print("-- perf stat")
        print("\n".join(line for line in out.stderr.splitlines() if line.strip() and not line.startswith(" Perf")))


if __name__ == "__main__":
    main()
