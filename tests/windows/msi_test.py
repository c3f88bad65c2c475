#!/usr/bin/env python3
"""Installs the Windows installer (build/windows/tervolin-windows.msi) under
Wine as a user would, quietly, in a Wine prefix of its own: first an older
package made from the same source, then this one over it (the upgrade), and
checks the files, the Start-menu shortcut and its "Start in" folder, the
entry in the list of installed programs, that the user's settings survive
the upgrade untouched, and that the installed program answers --version.
Then it uninstalls through that entry's own command and checks that only the
user's settings are left.

Usage: msi_test.py MSI STAGE_DIR BUILD_MSI VERSION PREFIX
  STAGE_DIR  the folder the package was made from (for the older package)
  BUILD_MSI  packaging/windows/build-msi, which makes the older package
  PREFIX     a Wine prefix to make afresh (removed first)"""
import getpass
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

MSI, STAGE, BUILD_MSI, VERSION, PREFIX = sys.argv[1:6]
sys.argv[1:] = []
PREFIX = os.path.abspath(PREFIX)  # Wine takes no relative prefix
WINE64 = os.environ.get("TERVOLIN_WINE", "/usr/lib/wine/wine64")
ENV = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
USER_SETTINGS = b"my own settings\r\n" * 19


def wine(*args, timeout=600):
    return subprocess.run([WINE64, *args], env=ENV, capture_output=True, timeout=timeout)


def runs_32bit_programs():
    loader = "/usr/lib/wine/wine"
    try:
        return subprocess.run([loader, "--version"], capture_output=True, timeout=60).returncode == 0
    except OSError:
        return False


def installed_products():
    """{product code: name} from the list of installed programs."""
    out = wine("uninstaller", "--list").stdout.decode("utf-8", "replace")
    return dict(re.findall(r"^(\{[0-9A-F-]+\})\|\|\|(.*?)\r?$", out, re.M))


def shortcut_working_dir(lnk):
    """The working folder of a shell link (.lnk): its string data after the
    item list and link info, in the order the flags announce them."""
    data = lnk.read_bytes()
    flags = struct.unpack_from("<I", data, 20)[0]
    pos = 76
    if flags & 0x1:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if flags & 0x2:  # HasLinkInfo
        pos += struct.unpack_from("<I", data, pos)[0]
    unicode = flags & 0x80
    for bit in (0x4, 0x8, 0x10):  # name, relative path, working folder
        if not flags & bit:
            if bit == 0x10:
                return None
            continue
        count = struct.unpack_from("<H", data, pos)[0]
        size = count * (2 if unicode else 1)
        text = data[pos + 2:pos + 2 + size].decode("utf-16-le" if unicode else "mbcs")
        pos += 2 + size
        if bit == 0x10:
            return text
    return None


class Installer(unittest.TestCase):
    def test_install_upgrade_uninstall(self):
        shutil.rmtree(PREFIX, ignore_errors=True)
        os.makedirs(PREFIX)
        wine("wineboot", "-i", timeout=900)
        with tempfile.TemporaryDirectory() as tmp:
            older = pathlib.Path(tmp) / "older.msi"
            subprocess.run([BUILD_MSI, STAGE, "0.0.1", str(older)], check=True)
            result = wine("msiexec", "/i", str(older), "/qn")
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(list(installed_products().values()), ["Tervolin"])

        profile = pathlib.Path(PREFIX) / "drive_c/users" / getpass.getuser()
        appdata, local = profile / "AppData/Roaming", profile / "AppData/Local"
        settings = appdata / "Tervolin" / "data.dat"
        program_dir = local / "Programs" / "Tervolin"
        shortcut = appdata / "Microsoft/Windows/Start Menu/Programs/Tervolin.lnk"
        self.assertTrue(settings.is_file(), "the example is the first settings")
        settings.write_bytes(USER_SETTINGS)  # the user edits them

        # The upgrade: this package replaces the older one.
        result = wine("msiexec", "/i", os.path.abspath(MSI), "/qn")
        self.assertEqual(result.returncode, 0, result.stderr)
        products = installed_products()
        self.assertEqual(list(products.values()), ["Tervolin"], "the older version is gone")
        self.assertEqual(sorted(p.name for p in program_dir.iterdir()),
                         ["README.txt", "data.dat", "tervolin-cli.exe", "tervolin.exe"])
        self.assertEqual((program_dir / "tervolin.exe").read_bytes(),
                         (pathlib.Path(STAGE) / "tervolin.exe").read_bytes())
        self.assertEqual(settings.read_bytes(), USER_SETTINGS, "the user's settings are not overwritten")
        self.assertTrue(shortcut.is_file())
        working_dir = shortcut_working_dir(shortcut)
        self.assertIsNotNone(working_dir)
        working_dir = working_dir.rstrip("\0").rstrip("\\")  # Wine counts the NUL in
        self.assertEqual(working_dir.lower(), r"c:\users\%s\appdata\roaming\tervolin" % getpass.getuser().lower())

        # The installed program itself: 32-bit, so only where Wine's 32-bit
        # loader can run (the kernel runs i386 programs, or binfmt_misc hands
        # them to an emulator: scripts/test runs this under scripts/with-i386).
        # Its console output is in text mode, so lines end in CR LF.
        if runs_32bit_programs():
            run = wine(str(program_dir / "tervolin.exe"), "--version", timeout=600)
            self.assertEqual((run.returncode, run.stdout), (0, b"tervolin %s\r\n" % VERSION.encode()), run.stderr)
        else:
            print("msi_test: NOT RUN: the installed tervolin.exe --version (this machine's Wine starts no "
                  "32-bit program)", file=sys.stderr)

        # Uninstall through the entry in the list of installed programs.
        (code,) = products.keys()
        result = wine("msiexec", "/x", code, "/qn")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(installed_products(), {})
        self.assertFalse(program_dir.exists(), "the program's folder is removed")
        self.assertFalse(shortcut.exists(), "the shortcut is removed")
        self.assertNotEqual(wine("reg", "query", r"HKCU\Software\Tervolin").returncode, 0)
        self.assertEqual(settings.read_bytes(), USER_SETTINGS, "the user's settings stay")
        self.assertEqual([p.name for p in settings.parent.iterdir()], ["data.dat"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
