#!/usr/bin/env python3
"""Reads the import tables of built Windows programs with an independent PE
parser (pefile) and checks that they import only libraries Windows always
takes from its system folder.

A library a program imports is looked for first in the program's own folder,
unless it is a known DLL (the system maps those from the system folder
whatever lies beside the program). A program run from a Downloads folder
would otherwise load a planted secur32.dll or crypt32.dll, both of which are
not known DLLs on every Windows. Every other library is loaded at run time
from the system folder.

Usage: imports_test.py EXE..."""
import sys
import unittest

import pefile

PROGRAMS = sys.argv[1:]
sys.argv[1:] = []

# Known DLLs on every Windows the program supports (7 and later), lower case.
KNOWN_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
    "ole32.dll", "oleaut32.dll", "msvcrt.dll", "ws2_32.dll", "comdlg32.dll",
    "shlwapi.dll",
}


def imported(path):
    """The names of the libraries the program imports, at start or delayed."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"],
    ])
    names = []
    for table in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        names += [entry.dll.decode("ascii").lower() for entry in getattr(pe, table, [])]
    return names


class ProgramImports(unittest.TestCase):
    def test_only_known_dlls_are_imported(self):
        self.assertTrue(PROGRAMS, "no program named")
        for path in PROGRAMS:
            with self.subTest(program=path):
                names = imported(path)
                self.assertIn("kernel32.dll", names, "the import table was not read")
                self.assertEqual(sorted(set(names) - KNOWN_DLLS), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
