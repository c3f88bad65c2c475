#!/usr/bin/python3
"""logind as the desktop's programs meet it, on a private bus of its own.

Starts dbus-daemon on a socket in a temporary folder, owns
org.freedesktop.login1 there and prints "ADDRESS <bus address>". Then:
  - Manager.Inhibit(what, who, why, mode) hands out a descriptor and prints
    "INHIBIT what|who|why|mode"; "RELEASED" once every copy of it is closed;
  - SIGUSR1 emits PrepareForSleep(true), then PrepareForSleep(false), and
    prints "WOKE".
Ends on SIGTERM, the bus with it.
"""
import os
import signal
import subprocess
import sys
import tempfile

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

folder = tempfile.mkdtemp(prefix="tervolin-logind-")
address = "unix:path=%s/bus" % folder
daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address,
                           "--print-address=1"], stdout=subprocess.PIPE, text=True)
printed = daemon.stdout.readline().strip()
if not printed:
    sys.exit("dbus-daemon did not start")

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(printed)
MANAGER = "org.freedesktop.login1.Manager"


def say(line):
    print(line, flush=True)


class Manager(dbus.service.Object):
    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        say("INHIBIT %s|%s|%s|%s" % (what, who, why, mode))

        def released(fd, condition):
            say("RELEASED")
            os.close(fd)
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, released)
        fd = dbus.types.UnixFd(write_end)  # a copy travels; ours is closed
        os.close(write_end)
        return fd

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass


name = dbus.service.BusName("org.freedesktop.login1", bus)
manager = Manager(bus, "/org/freedesktop/login1")
loop = GLib.MainLoop()


def sleep_and_wake():
    manager.PrepareForSleep(True)
    manager.PrepareForSleep(False)
    say("WOKE")
    return False


def stop():
    loop.quit()
    return False


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, sleep_and_wake)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
say("ADDRESS " + printed)
GLib.timeout_add_seconds(300, stop)  # never outlives a test run
try:
    loop.run()
finally:
    daemon.terminate()
    daemon.wait(10)
    subprocess.run(["rm", "-rf", folder])
