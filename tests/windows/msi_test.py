#!/usr/bin/env python3
"""Installs the Windows installer (build/windows/tervolin-windows.msi) under
Wine as a user would, quietly, in a Wine prefix of its own: first an older
package made from the same source, then this one over it (the upgrade), and
checks the files, the Start-menu shortcut and its "Start in" folder, the
entry in the list of installed programs, that the user's settings survive
the upgrade untouched, and that the installed program answers --version.
Then it uninstalls through that entry's own command and checks that only the
user's settings are left. Another build of the same version replaces the
installed one (one entry, not two), and a data.dat that was there before the
first install is kept. The package's tables are read back with msitools
(file versions, the Settings component known by an HKCU value, the profile
folders removed, the same-version upgrade), the task file is checked with
Python's XML parser, and a copy of the package is signed with a test
certificate and verified (packaging/windows/sign).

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


def table(msi, name):
    """The rows of an MSI table as dictionaries, read by msitools."""
    out = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True, check=True).stdout
    lines = out.split("\r\n") if "\r\n" in out else out.split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def file_version(path):
    import pefile
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    f = pe.VS_FIXEDFILEINFO[0]
    return "%d.%d.%d.%d" % (f.FileVersionMS >> 16, f.FileVersionMS & 0xFFFF, f.FileVersionLS >> 16,
                            f.FileVersionLS & 0xFFFF)


class Package(unittest.TestCase):
    """What the package's tables say, and its signature (no Wine needed)."""

    def test_tables(self):
        files = {r["File"]: r for r in table(MSI, "File")}
        for key, name in (("tervolin.exe", "tervolin.exe"), ("tervolin_cli.exe", "tervolin-cli.exe")):
            self.assertEqual(files[key]["Version"], file_version(os.path.join(STAGE, name)), name)
        # ICE38: a component installed into the user's profile is known by an
        # HKCU registry value (Root 1), not by a file.
        registry = {r["Registry"]: r for r in table(MSI, "Registry")}
        for component in table(MSI, "Component"):
            self.assertIn(component["KeyPath"], registry, component["Component"])
            self.assertEqual(registry[component["KeyPath"]]["Root"], "1", component["Component"])
        # ICE64: the profile's folders of the package are removed on uninstall.
        removed = {r["DirProperty"] for r in table(MSI, "RemoveFile")}
        self.assertLessEqual({"INSTALLDIR", "UserProgramsFolder", "SETTINGSDIR"}, removed)
        # The upgrade takes the same version too (VersionMaxInclusive 512).
        (upgrade,) = [r for r in table(MSI, "Upgrade") if r["ActionProperty"] == "WIX_UPGRADE_DETECTED"]
        self.assertEqual(upgrade["VersionMax"], VERSION)
        self.assertTrue(int(upgrade["Attributes"]) & 512)
        # The example settings go in only where no data.dat is yet.
        settings = [c for c in table(MSI, "Component") if c["Component"] == "Settings"][0]
        self.assertEqual(settings["Condition"], "NOT SETTINGSFOUND")
        self.assertEqual([(r["Property"], r["Signature_"]) for r in table(MSI, "AppSearch")],
                         [("SETTINGSFOUND", "SettingsFile")])
        self.assertEqual(table(MSI, "DrLocator")[0]["Path"], "[AppDataFolder]Tervolin")

    def test_task_file(self):
        import xml.etree.ElementTree as ET
        data = pathlib.Path(STAGE, "tervolin-task.xml").read_bytes()
        self.assertTrue(data.startswith(b"\xff\xfe"), "UTF-16 with its mark, as schtasks reads it")
        ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
        task = ET.fromstring(data.decode("utf-16"))
        self.assertEqual(task.findtext("t:Settings/t:DisallowStartIfOnBatteries", namespaces=ns), "false")
        self.assertEqual(task.findtext("t:Settings/t:StopIfGoingOnBatteries", namespaces=ns), "false")
        self.assertEqual(task.findtext("t:Settings/t:ExecutionTimeLimit", namespaces=ns), "PT5M")
        self.assertTrue(task.findtext("t:Actions/t:Exec/t:Command", namespaces=ns).endswith(r"\tervolin.exe"))
        self.assertEqual(task.findtext("t:Actions/t:Exec/t:Arguments", namespaces=ns), "--once")
        repetition = task.find("t:Triggers/t:CalendarTrigger/t:Repetition", ns)
        self.assertEqual((repetition.findtext("t:Interval", namespaces=ns),
                          repetition.findtext("t:Duration", namespaces=ns)), ("PT10M", "PT7H50M"))
        days = task.find("t:Triggers/t:CalendarTrigger/t:ScheduleByWeek/t:DaysOfWeek", ns)
        self.assertEqual([d.tag.split("}")[1] for d in days],
                         ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday"])

    def test_signature(self):
        sign = os.path.join(os.path.dirname(os.path.abspath(BUILD_MSI)), "sign")
        with tempfile.TemporaryDirectory() as tmp:
            key, cert, p12 = (os.path.join(tmp, n) for n in ("key.pem", "cert.pem", "sign.p12"))
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                            "-days", "2", "-subj", "/CN=Tervolin test signer",
                            "-addext", "extendedKeyUsage=codeSigning",
                            "-addext", "keyUsage=critical,digitalSignature"],
                           check=True, capture_output=True)
            subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                            "-passout", "pass:test"], check=True, capture_output=True)
            for name, source in (("signed.msi", MSI), ("signed.exe", os.path.join(STAGE, "tervolin.exe"))):
                copy = os.path.join(tmp, name)
                shutil.copy(source, copy)
                result = subprocess.run([sign, copy, p12, "test"], env=dict(os.environ, TERVOLIN_SIGN_CA=cert),
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                check = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", copy],
                                       capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                self.assertIn("Tervolin test signer", check.stdout)
                # A changed byte breaks it.
                data = bytearray(pathlib.Path(copy).read_bytes())
                data[len(data) // 2] ^= 0xFF
                pathlib.Path(copy).write_bytes(bytes(data))
                check = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", copy],
                                       capture_output=True, text=True)
                self.assertNotEqual(check.returncode, 0, name + ": a changed file still verifies")


class Installer(unittest.TestCase):
    def test_install_upgrade_uninstall(self):
        shutil.rmtree(PREFIX, ignore_errors=True)
        os.makedirs(PREFIX)
        wine("wineboot", "-i", timeout=900)
        profile = pathlib.Path(PREFIX) / "drive_c/users" / getpass.getuser()
        appdata, local = profile / "AppData/Roaming", profile / "AppData/Local"
        # A data.dat that was there before (from the zip): kept.
        earlier = b"settings from before the installer\r\n" * 19
        (appdata / "Tervolin").mkdir(parents=True)
        (appdata / "Tervolin" / "data.dat").write_bytes(earlier)
        with tempfile.TemporaryDirectory() as tmp:
            older = pathlib.Path(tmp) / "older.msi"
            subprocess.run([BUILD_MSI, STAGE, "0.0.1", str(older)], check=True, capture_output=True)
            result = wine("msiexec", "/i", str(older), "/qn")
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(list(installed_products().values()), ["Tervolin"])
        self.assertEqual((appdata / "Tervolin" / "data.dat").read_bytes(), earlier, "an earlier data.dat is kept")
        (appdata / "Tervolin" / "data.dat").unlink()
        result = wine("msiexec", "/x", list(installed_products().keys())[0], "/qn")
        self.assertEqual(result.returncode, 0, result.stderr)
        with tempfile.TemporaryDirectory() as tmp:
            older = pathlib.Path(tmp) / "older.msi"
            subprocess.run([BUILD_MSI, STAGE, "0.0.1", str(older)], check=True, capture_output=True)
            result = wine("msiexec", "/i", str(older), "/qn")
            self.assertEqual(result.returncode, 0, result.stderr)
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
                         ["README.txt", "data.dat", "tervolin-cli.exe", "tervolin-task.xml", "tervolin.exe"])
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

        # The installed task definition is one Wine's schtasks takes (Wine
        # keeps its settings, not its triggers or action: only a real
        # Windows runs it).
        task = wine("schtasks", "/Create", "/TN", "Tervolin", "/XML",
                    r"%s\tervolin-task.xml" % r"C:\users\%s\AppData\Local\Programs\Tervolin" % getpass.getuser())
        self.assertEqual(task.returncode, 0, task.stderr)
        stored = (pathlib.Path(PREFIX) / "drive_c/windows/system32/tasks/Tervolin").read_bytes()
        stored = stored.decode("utf-16") if stored[:2] in (b"\xff\xfe", b"\xfe\xff") else stored.decode()
        self.assertIn("<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>", stored)
        self.assertIn("<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>", stored)

        # Another build of the same version (a new product code) replaces it:
        # one entry, not two side by side.
        with tempfile.TemporaryDirectory() as tmp:
            rebuilt = pathlib.Path(tmp) / "rebuilt.msi"
            subprocess.run([BUILD_MSI, STAGE, VERSION, str(rebuilt)], check=True, capture_output=True)
            result = wine("msiexec", "/i", str(rebuilt), "/qn")
            self.assertEqual(result.returncode, 0, result.stderr)
        rebuilt_products = installed_products()
        self.assertEqual(list(rebuilt_products.values()), ["Tervolin"], "two builds of one version side by side")
        self.assertNotEqual(list(rebuilt_products.keys()), list(products.keys()))
        self.assertEqual(settings.read_bytes(), USER_SETTINGS, "the user's settings are not overwritten")
        products = rebuilt_products

        # The optional feature Autostart: off by default, a Startup shortcut
        # starting in the settings folder when asked for.
        menu = appdata / "Microsoft/Windows/Start Menu/Programs"
        # Wine spells the folder "StartUp"; Windows' names know no case.
        folders = [p for p in menu.iterdir() if p.name.lower() == "startup"] if menu.is_dir() else []
        startup = (folders[0] if folders else menu / "Startup") / "Tervolin.lnk"
        self.assertFalse(startup.exists(), "Autostart is off by default")
        result = wine("msiexec", "/i", os.path.abspath(MSI), "ADDLOCAL=ALL", "/qn")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(startup.is_file(), "ADDLOCAL=ALL adds the Startup shortcut")
        self.assertEqual(shortcut_working_dir(startup).rstrip("\0").rstrip("\\").lower(),
                         r"c:\users\%s\appdata\roaming\tervolin" % getpass.getuser().lower())
        products = installed_products()

        # Uninstall through the entry in the list of installed programs.
        (code,) = products.keys()
        result = wine("msiexec", "/x", code, "/qn")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(installed_products(), {})
        self.assertFalse(program_dir.exists(), "the program's folder is removed")
        self.assertFalse(shortcut.exists(), "the shortcut is removed")
        self.assertFalse(startup.exists(), "the Startup shortcut is removed")
        # Only the mark of the settings left behind stays (their component is
        # permanent and known by that value).
        left = wine("reg", "query", r"HKCU\Software\Tervolin").stdout.decode("utf-8", "replace")
        self.assertEqual(re.findall(r"^\s+(\S+)\s+REG_", left, re.M), ["Settings"], left)
        self.assertEqual(settings.read_bytes(), USER_SETTINGS, "the user's settings stay")
        self.assertEqual([p.name for p in settings.parent.iterdir()], ["data.dat"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
