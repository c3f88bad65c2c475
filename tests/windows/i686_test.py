#!/usr/bin/env python3
"""The shipped 32-bit program (preset "windows") run as a user runs it, under
Wine's 32-bit loader in a 32-bit Wine prefix of its own:

- tervolin-cli.exe --once and tervolin.exe --once: a whole quote cycle each,
  against nginx serving the sample quote page and an SMTP server with AUTH
  LOGIN; the mail that arrived is read back with Python's email package, and
  the output and the exit status are checked;
- tervolin.exe started as from its shortcut: its window must appear on the
  screen, and the program must end cleanly (exit status 0) when the window is
  closed the way a window manager closes it (WM_DELETE_WINDOW).

The program asks for its quote page at a host fixed at build time (a public
one in the shipped build). So that nothing leaves the machine, the test runs
in a network and mount namespace of its own (unshare): its loopback is
private, and a private /etc/hosts names 127.0.0.1 as that host, where nginx
listens on the port the build asks for. It needs root, or unprivileged user
namespaces, and a screen (tests/app/with-screen.sh).

    i686_test.py TERVOLIN_EXE TERVOLIN_CLI_EXE VERSION QUOTE_HOST PREFIX

PREFIX is made afresh (removed first). Each step prints the seconds it took.
"""
import ctypes
import email
import email.policy
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "peers")
EXAMPLE = os.path.join(HERE, "..", "..", "app", "example", "data.dat")
sys.path.insert(0, PEERS)
from peer_process import PeerProcess, bring_up_loopback  # noqa: E402
PYTHON = "/usr/bin/python3"
# The 32-bit loader and prefix; the same checks run on the 64-bit build with
# TERVOLIN_WINE32=/usr/lib/wine/wine64 TERVOLIN_WINEARCH=win64.
WINE = os.environ.get("TERVOLIN_WINE32", "/usr/lib/wine/wine")
WINEARCH = os.environ.get("TERVOLIN_WINEARCH", "win32")
WINESERVER = os.environ.get("TERVOLIN_WINESERVER", "/usr/lib/wine/wineserver")
QUOTE = "_2345,67_+1,23%_14:05:09"  # the sample page's quote as the program shows it
CAPTION = "Tervolin by Oskwel"
USER, PASSWORD = "tervolin", "sekret-do-testu"
RECIPIENT, SENDER = "48600100200@sms.example.com", "tervolin@mail.example.com"

exe, cli, version, quote_host, prefix = sys.argv[1:6]
exe, cli, prefix = (os.path.abspath(p) for p in (exe, cli, prefix))
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what, flush=True)
    if not ok:
        failures.append(what)


def quote_host_and_port():
    """The build's quote host as name and port; only plain HTTP is served here."""
    host = quote_host
    if host.lower().startswith("https://"):
        sys.exit("i686_test: the build asks for its quote over HTTPS (%s); this test serves plain HTTP" % host)
    if host.lower().startswith("http://"):
        host = host[len("http://"):]
    host = host.rstrip("/")
    name, _, port = host.partition(":")
    return name, int(port or 80)


def enter_own_network():
    """Re-runs this script in a network and mount namespace of its own, with
    its loopback up and /etc/hosts naming the quote host 127.0.0.1."""
    if not os.environ.get("TERVOLIN_I686_OWN_NETWORK"):
        if not shutil.which("unshare"):
            sys.exit("i686_test: needs unshare (util-linux)")
        user = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
        env = dict(os.environ, TERVOLIN_I686_OWN_NETWORK="1")
        sys.stdout.flush()
        os.execvpe("unshare", ["unshare", *user, "--net", "--mount", "--propagation", "private", "--",
                               sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env)
    bring_up_loopback()
    name, _ = quote_host_and_port()
    hosts = tempfile.NamedTemporaryFile("w", prefix="tervolin-hosts-", delete=False)
    hosts.write("127.0.0.1 localhost %s\n::1 localhost ip6-localhost\n" % name)
    hosts.close()
    os.chmod(hosts.name, 0o644)
    subprocess.run(["mount", "--bind", hosts.name, "/etc/hosts"], check=True)
    os.unlink(hosts.name)  # the mount keeps it


def wine_env():
    return dict(os.environ, WINEPREFIX=prefix, WINEARCH=WINEARCH, WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=")


def timed(what, fn):
    start = time.monotonic()
    result = fn()
    print("time: %s: %.1f s" % (what, time.monotonic() - start), flush=True)
    return result


def make_prefix():
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    subprocess.run([WINE, "wineboot", "-i"], env=wine_env(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=1200)
    subprocess.run([WINESERVER, "-w"], env=wine_env(), timeout=600)
    check(os.path.isfile(os.path.join(prefix, "system.reg")), "the %s Wine prefix is made" % WINEARCH)


def write_settings(folder, smtp_port):
    """The example settings, with this test's SMTP server and login."""
    with open(EXAMPLE, "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    for number, value in ((4, RECIPIENT), (10, SENDER), (13, "127.0.0.1:%d" % smtp_port),
                          (16, USER), (19, PASSWORD)):
        lines[number - 1] = value
    with open(os.path.join(folder, "data.dat"), "wb") as f:
        f.write("\r\n".join(lines).encode("latin-1"))


def check_mail(sink_dir, n, who):
    path = os.path.join(sink_dir, "msg-%04d.eml" % n)
    if not os.path.exists(path):
        check(False, "%s: the mail reached the SMTP server" % who)
        return
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    with open(os.path.join(sink_dir, "msg-%04d.json" % n)) as f:
        envelope = json.load(f)
    check(msg["Subject"] == "ZOZ20ID", "%s: the mail's subject" % who)
    check(RECIPIENT in str(msg["To"]) and SENDER in str(msg["From"]), "%s: the mail's From and To" % who)
    check(envelope["rcpt_tos"] == [RECIPIENT] and envelope["login"] == USER,
          "%s: envelope and login %s" % (who, envelope))
    check(msg.get_content().strip() == QUOTE, "%s: the mail's body is the quote" % who)


def run_once(program, folder, sink_dir, n):
    who = os.path.basename(program) + " --once"
    r = subprocess.run([WINE, program, "--once"], cwd=folder, env=wine_env(), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=600)
    out = r.stdout.decode("latin-1").replace("\r\n", "\n")
    print("%s -> %d\n%s%s" % (who, r.returncode, out, r.stderr.decode("latin-1")), flush=True)
    check(r.returncode == 0, "%s: exit status 0" % who)
    # The caption tells when the mail went, in the user's long time format
    # ("14:05:09", "2:05:09 PM", ...).
    check(re.fullmatch(r"text: %s\ncaption: Last SMS at \d\d?\D\d\d\D\d\d[^\n]*\n" % re.escape(QUOTE), out) is not None,
          "%s: prints the quote and the time of the mail" % who)
    check_mail(sink_dir, n, who)


class X11:
    """Just enough of Xlib (libX11 through ctypes) to find a top-level window
    by its name and close it as a window manager does."""

    class WindowAttributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                    ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                    ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                    ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                    ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                    ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                    ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                    ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                    ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                    ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]  # an XEvent's 24 longs

    IS_VIEWABLE, CLIENT_MESSAGE = 2, 33

    def __init__(self):
        x = self.lib = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = x.XOpenDisplay(None)
        if not self.display:
            sys.exit("i686_test: no X display (run under tests/app/with-screen.sh)")

    def close(self):
        self.lib.XCloseDisplay(self.display)

    def viewable_window(self, name):
        """A viewable top-level window called NAME, or None."""
        x, d = self.lib, self.display
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x.XQueryTree(d, x.XDefaultRootWindow(d), root, parent, children, count):
            return None
        try:
            for i in range(count.value):
                window = children[i]
                title = ctypes.c_char_p()
                if x.XFetchName(d, window, ctypes.byref(title)) and title.value is not None:
                    found = title.value.decode("latin-1") == name
                    x.XFree(title)
                    attributes = self.WindowAttributes()
                    if found and x.XGetWindowAttributes(d, window, ctypes.byref(attributes)) \
                            and attributes.map_state == self.IS_VIEWABLE:
                        return window
            return None
        finally:
            if children:
                x.XFree(children)

    def ask_to_close(self, window):
        """WM_DELETE_WINDOW: what the close button of a window manager sends."""
        x, d = self.lib, self.display
        event = self.ClientMessage(type=self.CLIENT_MESSAGE, window=window,
                                   message_type=x.XInternAtom(d, b"WM_PROTOCOLS", 0), format=32)
        event.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        x.XSendEvent(d, window, 0, 0, ctypes.byref(event))
        x.XFlush(d)


def run_window(folder):
    """Starts tervolin.exe as its shortcut does, waits for its window, closes it."""
    program = subprocess.Popen([WINE, exe], cwd=folder, env=wine_env(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    x11 = X11()
    try:
        start = time.monotonic()
        window = None
        while window is None and program.poll() is None and time.monotonic() - start < 300:
            time.sleep(0.5)
            window = x11.viewable_window(CAPTION)
        check(window is not None, "tervolin.exe shows its window \"%s\"" % CAPTION)
        if window is not None:
            print("time: the window shown: %.1f s" % (time.monotonic() - start), flush=True)
            time.sleep(2)
            check(program.poll() is None, "tervolin.exe runs on with its window shown")
            x11.ask_to_close(window)
        try:
            status = program.wait(timeout=120)
        except subprocess.TimeoutExpired:
            program.kill()
            status = program.wait()
            check(False, "tervolin.exe ends within 120 s of its window's close")
        err = program.stderr.read().decode("latin-1")
        check(status == 0, "tervolin.exe ends with status 0 when its window is closed (%d) %s" % (status, err))
    finally:
        x11.close()
        if program.poll() is None:
            program.kill()
            program.wait()


def main():
    enter_own_network()
    _, quote_port = quote_host_and_port()
    begin = time.monotonic()
    timed("a new %s Wine prefix" % WINEARCH, make_prefix)
    with tempfile.TemporaryDirectory(prefix="tervolin-i686-") as folder:
        sink_dir = os.path.join(folder, "sink")
        os.makedirs(sink_dir)
        http = PeerProcess([PYTHON, os.path.join(PEERS, "http_nginx.py"), "--port", str(quote_port), "--lifetime", "1800"])
        smtp = PeerProcess([PYTHON, os.path.join(PEERS, "smtp_sink.py"), "--user", USER, "--password", PASSWORD,
                     "--dir", sink_dir, "--lifetime", "1800"])
        try:
            write_settings(folder, smtp.port)
            r = timed("tervolin-cli.exe --version", lambda: subprocess.run(
                [WINE, cli, "--version"], cwd=folder, env=wine_env(), capture_output=True, timeout=600))
            check((r.returncode, r.stdout.replace(b"\r\n", b"\n")) == (0, b"tervolin %s\n" % version.encode()),
                  "tervolin-cli.exe --version: %r %r" % (r.stdout, r.stderr))
            timed("tervolin-cli.exe --once (a whole cycle)", lambda: run_once(cli, folder, sink_dir, 1))
            timed("tervolin.exe --once (a whole cycle)", lambda: run_once(exe, folder, sink_dir, 2))
            timed("tervolin.exe's window: start and close", lambda: run_window(folder))
        finally:
            subprocess.run([WINESERVER, "-k"], env=wine_env(), timeout=60)
            http.stop()
            smtp.stop()
    print("time: the whole run: %.1f s" % (time.monotonic() - begin), flush=True)
    print("ok" if not failures else "%d failed:\n  %s" % (len(failures), "\n  ".join(failures)), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
