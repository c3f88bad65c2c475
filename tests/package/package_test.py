#!/usr/bin/python3
"""The Debian package as a user meets it.

Builds the package the way `cmake --workflow --preset deb` does (preset
"deb", then CPack), but with the quote host and the SMTP port pointed at
this test's servers on 127.0.0.1 (both are build-time settings). Installs it
with dpkg into a throw-away root whose package database is a copy of this
machine's, so dpkg checks the package's dependencies against what is really
installed. Then checks the files, their owners and modes, the icon sizes, the
desktop entry, the manual page, the dependencies against the libraries the
program links, lintian's verdict, and runs the installed program: once from
a shell in the directory of a data.dat, and twice from the menu's launcher,
which must make the settings folder and start the program there. Each run
must mail the quote, read back with Python's email package.

    package_test.py --source DIR --work DIR --quote-port N --smtp-port N

Exits 77 (skipped) when dpkg-deb is not installed.
"""
import argparse
import configparser
import email
import email.policy
import gzip
import json
import os
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
from peer_process import PeerProcess, bring_up_loopback  # noqa: E402

SKIP = 77
PYTHON = "/usr/bin/python3"
QUOTE = "_2345,67_+1,23%_14:05:09"  # the sample page's quote as the program shows it
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

EXPECTED_FILES = {  # path: mode
    "/usr/bin/tervolin": 0o755,
    "/usr/bin/tervolin-cli": 0o755,
    "/usr/libexec/tervolin/tervolin-desktop": 0o755,
    "/usr/share/applications/tervolin.desktop": 0o644,
    "/usr/share/icons/hicolor/scalable/apps/tervolin.svg": 0o644,
    "/usr/share/man/man1/tervolin.1.gz": 0o644,
    "/usr/share/tervolin/data.dat": 0o644,
    "/usr/share/doc/tervolin/README.md": 0o644,
    "/usr/share/doc/tervolin/copyright": 0o644,
    "/usr/share/doc/tervolin/changelog.gz": 0o644,
    "/usr/share/doc/tervolin/examples/data.dat": 0o644,
}
EXPECTED_LINKS = {  # path: target
    "/usr/share/man/man1/tervolin-cli.1.gz": "tervolin.1.gz",
}
EXPECTED_FILES.update({"/usr/share/icons/hicolor/%dx%d/apps/tervolin.png" % (s, s): 0o644
                       for s in ICON_SIZES})

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, flush=True)


def run(cmd, **kw):
    print("+ " + " ".join(cmd), flush=True)
    return subprocess.run(cmd, check=True, **kw)


def output(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True, **kw).stdout


def port_free(port):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def enter_own_network():
    """The package is built for two fixed ports on 127.0.0.1 (the quote host
    is a build-time setting). So that two runs on one machine (or another
    program on those ports) cannot collide, the test runs in a network
    namespace of its own, whose loopback no other process shares. That needs
    root (unshare -n); elsewhere it runs on the machine's loopback and waits
    for the ports to be free."""
    if os.environ.get("TERVOLIN_PACKAGE_OWN_NETWORK"):
        bring_up_loopback()
        return
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return
    env = dict(os.environ, TERVOLIN_PACKAGE_OWN_NETWORK="1")
    sys.stdout.flush()
    os.execvpe("unshare", ["unshare", "--net", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
               env)


def wait_for_free_ports(ports, limit=60):
    deadline = time.monotonic() + limit
    while not all(port_free(p) for p in ports):
        if time.monotonic() > deadline:
            sys.exit("port %s on 127.0.0.1 stayed in use for %d s; the package under test is "
                     "built for these ports (TERVOLIN_PACKAGE_TEST_QUOTE_PORT, "
                     "TERVOLIN_PACKAGE_TEST_SMTP_PORT)" % ([p for p in ports if not port_free(p)], limit))
        time.sleep(0.5)


def build_package(args):
    build = os.path.join(args.work, "build")
    out = os.path.join(args.work, "out")
    shutil.rmtree(out, ignore_errors=True)
    run(["cmake", "-S", args.source, "--preset", "deb", "-B", build,
         "-DTERVOLIN_QUOTE_SERVER_HOST=127.0.0.1:%d" % args.quote_port,
         "-DTERVOLIN_SMTP_PORT=%d" % args.smtp_port], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "-j%d" % max(1, os.cpu_count() or 1)], stdout=subprocess.DEVNULL)
    run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    if len(debs) != 1:
        sys.exit("expected one package in %s, found %s" % (out, debs))
    return os.path.join(out, debs[0])


def install(deb, root):
    """dpkg -i into `root`, with this machine's package database."""
    admin = os.path.join(root, "var/lib/dpkg")
    for d in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, d))
    shutil.copy("/var/lib/dpkg/status", os.path.join(admin, "status"))
    open(os.path.join(admin, "available"), "w").close()
    force = [] if os.geteuid() == 0 else ["--force-not-root"]
    cmd = ["dpkg", "--root=" + root, "--log=/dev/null"] + force + ["-i", deb]
    print("+ " + " ".join(cmd), flush=True)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    # The copied database has no file lists, which dpkg notes once per package.
    print("".join(l for l in r.stdout.splitlines(True) if "files list file for package" not in l), flush=True)
    if r.returncode != 0:
        sys.exit("dpkg could not install the package (its dependencies?)")


def depends_names(deb):
    field = output(["dpkg-deb", "-f", deb, "Depends"])
    names = set()
    for item in field.split(","):
        for alternative in item.split("|"):
            names.add(re.sub(r"[\s(:].*", "", alternative.strip()))
    return names


def check_contents(deb, root):
    # Owners and modes as shipped, independent of who installs it.
    with tarfile.open(fileobj=subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb],
                                               stdout=subprocess.PIPE).stdout, mode="r|") as tar:
        shipped = {}
        links = {}
        for m in tar:
            if m.issym():
                links[m.name.lstrip(".")] = m.linkname
            check(m.uid == 0 and m.gid == 0, "%s is owned by root" % m.name)
            if m.isfile():
                shipped[m.name.lstrip(".")] = stat.S_IMODE(m.mode)
            elif m.isdir():
                check(stat.S_IMODE(m.mode) == 0o755, "%s has mode 755" % m.name)
    check(shipped == EXPECTED_FILES,
          "the files and modes are the expected ones; differing: %s" %
          sorted(set(shipped.items()) ^ set(EXPECTED_FILES.items())))
    check(links == EXPECTED_LINKS, "the links are the expected ones: %s" % links)
    listed = set(output(["dpkg", "--root=" + root, "-L", "tervolin"]).split())
    check(set(EXPECTED_FILES) <= listed, "dpkg lists every file as installed")
    for path in EXPECTED_FILES:
        check(os.path.isfile(root + path), "%s installed" % path)

    for size in ICON_SIZES:
        with open(root + "/usr/share/icons/hicolor/%dx%d/apps/tervolin.png" % (size, size), "rb") as f:
            head = f.read(24)
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (size, size),
              "the %d px icon is a %dx%d PNG" % (size, size, size))

    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(root + "/usr/share/applications/tervolin.desktop")
    d = entry["Desktop Entry"]
    check(d.get("Type") == "Application" and d.get("Icon") == "tervolin", "desktop entry: type and icon")
    check({"Office", "Finance"} <= set(d.get("Categories", "").split(";")), "desktop entry: menu category")
    launcher = d.get("Exec", "").split()[0]
    check(launcher == "/usr/libexec/tervolin/tervolin-desktop", "desktop entry starts the launcher")
    if shutil.which("desktop-file-validate"):
        r = subprocess.run(["desktop-file-validate", root + "/usr/share/applications/tervolin.desktop"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(r.returncode == 0 and r.stdout == "", "desktop-file-validate: " + r.stdout)

    with gzip.open(root + "/usr/share/man/man1/tervolin.1.gz", "rt") as f:
        page = f.read()
    check("127.0.0.1:%d" % ARGS.quote_port in page, "the manual page names the built-in quote host")
    if shutil.which("man"):
        r = subprocess.run(["man", "--warnings", "-l", root + "/usr/share/man/man1/tervolin.1.gz"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           env=dict(os.environ, MANWIDTH="80"))
        check(r.returncode == 0 and r.stderr == "", "the manual page renders without warnings: " + r.stderr)
        for section in ("THE SETTINGS FILE", "EXIT STATUS", "BOUNDS ON WAITING", "FILES", "EXAMPLES"):
            check(section in r.stdout, "the manual page has the section " + section)

    with open(root + "/usr/share/tervolin/data.dat", "rb") as a, \
            open(os.path.join(ARGS.source, "app/example/data.dat"), "rb") as b:
        check(a.read() == b.read(), "the example settings are the repository's")


def check_dependencies(deb, root):
    names = depends_names(deb)
    check("fonts-liberation" in names, "Depends names fonts-liberation: %s" % sorted(names))
    check("libsecret-1-0" in names, "Depends names libsecret-1-0 (loaded at run time): %s" % sorted(names))
    # Every library the program links comes from a package it depends on.
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]",
                        output(["readelf", "-d", root + "/usr/bin/tervolin"]))
    check(any(n.startswith("libQt6Widgets") for n in needed), "the program links Qt Widgets")
    # Its twin for runs without a window links no toolkit.
    twin = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]",
                      output(["readelf", "-d", root + "/usr/bin/tervolin-cli"]))
    check(twin and not any(n.startswith("libQt") for n in twin), "tervolin-cli links no Qt library: %s" % twin)
    linked = output(["ldd", root + "/usr/bin/tervolin"])
    found = dict(re.findall(r"^\s*(\S+) => (/\S+)", linked, re.M))
    found.update({os.path.basename(p): p for p in re.findall(r"^\s*(/\S+) \(", linked, re.M)})
    for soname in needed:
        path = found.get(soname)
        check(path is not None, "%s is found on this machine" % soname)
        if path is None:
            continue
        candidates = {path, os.path.realpath(path)}
        candidates |= {"/usr" + p for p in set(candidates) if not p.startswith("/usr/")}
        owner = None
        for p in candidates:
            r = subprocess.run(["dpkg", "-S", p], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            if r.returncode == 0:
                owner = r.stdout.split(":")[0]
                break
        check(owner in names, "%s (package %s) is among the dependencies %s" % (soname, owner, sorted(names)))


def check_lintian(deb):
    if not shutil.which("lintian"):
        print("lintian is not installed: its check is left out", flush=True)
        return
    r = subprocess.run(["lintian", "--pedantic", "--display-info", deb],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    print("lintian: " + (r.stdout.strip() or "no tags"), flush=True)
    # Errors and warnings fail; the informational tags (a guess at a
    # misspelling among the program's strings, say) are shown to be read.
    check(r.returncode == 0 and not re.search(r"^[EW]: ", r.stdout, re.M), "lintian finds no error or warning")


def settings(recipient):
    lines = ["Tervolin", "", "Recipient:", recipient, "", "Interval:", "600000", "", "Sender:",
             "tervolin@example.com", "", "SMTP server:", "127.0.0.1", "", "User:", "user", "",
             "Password:", "secret"]
    return "".join(l + "\r\n" for l in lines)


def environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR")}
    env.update(extra)
    return env


def run_program(cmd, cwd, env):
    r = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=120)
    print("%s -> %d\n%s%s" % (" ".join(cmd), r.returncode, r.stdout, r.stderr), flush=True)
    return r


def check_mail(sink_dir, n, recipient):
    path = os.path.join(sink_dir, "msg-%04d.eml" % n)
    if not os.path.exists(path):
        check(False, "message %d reached the SMTP server" % n)
        return
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    with open(os.path.join(sink_dir, "msg-%04d.json" % n)) as f:
        envelope = json.load(f)
    check(msg["Subject"] == "ZOZ20ID", "message %d: subject" % n)
    check(msg["To"] is not None and recipient in str(msg["To"]), "message %d: To %s" % (n, recipient))
    check(envelope["rcpt_tos"] == [recipient] and envelope["login"] == "user",
          "message %d: envelope %s" % (n, envelope))
    check(msg.get_content().strip() == QUOTE, "message %d: body is the quote" % n)


def check_hand_over(root, tmp):
    """`tervolin --once` becomes tervolin-cli: the process that asks for the
    quote page (the same process: the hand-over keeps its id) runs
    tervolin-cli and maps no Qt library. A listener of this test's own
    stands for the quote server, looks at the process while it waits for
    the answer, then answers 503."""
    program = root + "/usr/bin/tervolin"
    folder = os.path.join(tmp, "hand-over")
    os.makedirs(folder)
    with open(os.path.join(folder, "data.dat"), "w") as f:
        f.write(settings("48600100200@sms.example.com"))
    os.chmod(os.path.join(folder, "data.dat"), 0o600)  # the user's alone, or the program warns
    seen = {}
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", ARGS.quote_port))
    listener.listen(1)
    listener.settimeout(60)
    # The folder named relative to where it starts: the hand-over keeps the
    # folder it changed to.
    p = subprocess.Popen([program, "--directory", "hand-over", "--once"], cwd=tmp, env=environment(HOME=tmp),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        conn, _ = listener.accept()
        conn.settimeout(30)
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                break
            request += chunk
        seen["exe"] = os.readlink("/proc/%d/exe" % p.pid)
        with open("/proc/%d/maps" % p.pid) as f:
            seen["qt"] = sorted({l.split()[-1] for l in f if "libQt" in l})
        conn.sendall(b"HTTP/1.0 503 Service Unavailable\r\n\r\n")
        conn.close()
        out, err = p.communicate(timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        out, err = "", str(e)
    finally:
        listener.close()
        if p.poll() is None:
            p.kill()
            p.wait()
    print("hand-over: %s -> %s\n%s%s" % (program, seen, out, err), flush=True)
    check(seen.get("exe") == root + "/usr/bin/tervolin-cli",
          "tervolin --once runs the cycle as tervolin-cli: %s" % seen.get("exe"))
    check(seen.get("qt") == [], "the cycle's process maps no Qt library: %s" % seen.get("qt"))
    check(p.returncode == 1 and err == "tervolin: quote page http://127.0.0.1:%d/notowania/ind_warset.shtml: "
          "the server answered 503 Service Unavailable\n" % ARGS.quote_port,
          "the handed-over run reports the answer: %d %r" % (p.returncode, err))


def check_runs(root, tmp):
    version = output(["dpkg-deb", "-f", DEB, "Version"]).strip()
    program = root + "/usr/bin/tervolin"
    launcher = root + "/usr/libexec/tervolin/tervolin-desktop"
    r = run_program([program, "--version"], tmp, environment())
    check(r.returncode == 0 and r.stdout == "tervolin %s\n" % version, "--version prints the package's version")

    # The launcher on a first start: the settings folder, the example in it,
    # both readable by the user only; with XDG_CONFIG_HOME or without.
    homes = []
    for name, extra, folder in (("home", {}, ".config/tervolin"),
                                ("xdg", {"XDG_CONFIG_HOME": "%s/xdg/config"}, "config/tervolin")):
        home = os.path.join(tmp, name)
        os.makedirs(home)
        env = environment(HOME=home, **{k: v % tmp for k, v in extra.items()})
        r = run_program([launcher, "--version"], tmp, env)
        settings_dir = os.path.join(home, folder)
        dat = os.path.join(settings_dir, "data.dat")
        check(r.returncode == 0 and r.stdout == "tervolin %s\n" % version, "%s: the launcher starts the program" % name)
        check(os.path.isfile(dat) and stat.S_IMODE(os.stat(dat).st_mode) == 0o600,
              "%s: the launcher copies the example as %s with mode 600" % (name, dat))
        check(os.path.isdir(settings_dir) and stat.S_IMODE(os.stat(settings_dir).st_mode) == 0o700,
              "%s: the settings folder has mode 700" % name)
        if os.path.isfile(dat):
            with open(dat, "rb") as a, open(root + "/usr/share/tervolin/data.dat", "rb") as b:
                check(a.read() == b.read(), "%s: the copy is the example" % name)
        homes.append((env, dat))

    wait_for_free_ports([ARGS.quote_port, ARGS.smtp_port])
    check_hand_over(root, tmp)

    # The quote cycle: from a shell (the data.dat of the current directory),
    # then from the launcher in each settings folder, with the user's edits,
    # and from tervolin-cli itself.
    wait_for_free_ports([ARGS.quote_port, ARGS.smtp_port])
    sink_dir = os.path.join(tmp, "sink")
    peers_dir = os.path.join(ARGS.source, "tests/peers")
    peers = [PeerProcess([PYTHON, os.path.join(peers_dir, "http_nginx.py"), "--port", str(ARGS.quote_port),
                   "--lifetime", "180"]),
             PeerProcess([PYTHON, os.path.join(peers_dir, "smtp_sink.py"), "--port", str(ARGS.smtp_port),
                   "--dir", sink_dir, "--user", "user", "--password", "secret", "--lifetime", "180"])]
    try:
        shell_dir = os.path.join(tmp, "shell")
        os.makedirs(shell_dir)
        # The first start from the menu, the example as it was copied: it
        # says what to fill in, in which file, fails, and mails nothing.
        for env, dat in homes:
            r = run_program([launcher, "--once"], tmp, env)
            check(r.returncode == 1 and "data.dat still holds the example's values" in r.stderr and dat in r.stderr,
                  "the example as copied: status 1 and the file to fill in (%s)" % r.stderr.strip())
        check(not os.path.exists(os.path.join(sink_dir, "msg-0001.eml")), "nothing is mailed to the example")
        runs = [([program, "--once"], shell_dir, environment(HOME=tmp), os.path.join(shell_dir, "data.dat"))]
        runs += [([launcher, "--once"], tmp, env, dat) for env, dat in homes]
        runs.append(([root + "/usr/bin/tervolin-cli", "--once"], shell_dir, environment(HOME=tmp),
                     os.path.join(shell_dir, "data.dat")))
        for n, (cmd, cwd, env, dat) in enumerate(runs, 1):
            recipient = "4860010020%d@sms.example.com" % n
            with open(dat, "w") as f:
                f.write(settings(recipient))
            os.chmod(dat, 0o600)  # the user's alone, or the program warns
            r = run_program(cmd, cwd, env)
            check(r.returncode == 0 and r.stderr == "", "run %d: exit status 0, nothing on stderr" % n)
            # The time as the environment's locale writes it: "14:05:09", "02:05:09 PM", "14.05.09".
            check(re.fullmatch(r"text: %s\ncaption: Last SMS at \d\d?\D\d\d\D\d\d[^\n]*\n" % re.escape(QUOTE), r.stdout)
                  is not None, "run %d: prints the quote and the caption" % n)
            check_mail(sink_dir, n, recipient)
    finally:
        for p in peers:
            p.stop()


def main():
    global ARGS, DEB
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--quote-port", type=int, required=True)
    ap.add_argument("--smtp-port", type=int, required=True)
    ARGS = ap.parse_args()
    enter_own_network()
    for tool in ("dpkg-deb", "dpkg"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed, so the Debian package cannot be built and installed here" % tool)
            return SKIP
    os.makedirs(ARGS.work, exist_ok=True)
    DEB = build_package(ARGS)
    size = os.path.getsize(DEB)
    print("package %s, %d bytes" % (DEB, size), flush=True)
    with tempfile.TemporaryDirectory(prefix="tervolin-deb-") as tmp:
        root = os.path.join(tmp, "root")
        install(DEB, root)
        check_contents(DEB, root)
        check_dependencies(DEB, root)
        check_lintian(DEB)
        check_runs(root, tmp)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
