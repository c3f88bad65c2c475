#!/usr/bin/env python3
"""Reads the resources of a built tervolin.exe back with an independent PE
parser (pefile) and checks the version information against the project's
version, the icon's sizes and formats, and the application manifest.

Usage: resources_test.py EXE VERSION"""
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

import pefile

EXE, VERSION = sys.argv[1], sys.argv[2]
sys.argv[1:] = []

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
WINDOWS_7 = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"


def resources(pe, type_id):
    """{name id: bytes} of the resources of one type (first language)."""
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            lang = name.directory.entries[0]
            found[name.id] = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
    return found


class ProgramFileResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_version_information(self):
        quad = tuple(int(x) for x in VERSION.split(".")) + (0,)
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        file_version = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                        fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
        product_version = (fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
                           fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF)
        self.assertEqual(file_version, quad)
        self.assertEqual(product_version, quad)
        self.assertEqual(fixed.FileType, 1)  # VFT_APP
        strings = {}
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    self.assertEqual(table.LangID.lower(), b"040904b0")
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        self.assertEqual(strings.get("ProductName"), "Tervolin")
        self.assertEqual(strings.get("CompanyName"), "The Tervolin developers")
        self.assertEqual(strings.get("ProductVersion"), VERSION)
        self.assertEqual(strings.get("FileVersion"), VERSION)
        self.assertEqual(strings.get("OriginalFilename"), "tervolin.exe")
        self.assertTrue(strings.get("FileDescription"))

    def test_icon_from_16_to_256_pixels(self):
        groups = resources(self.pe, RT_GROUP_ICON)
        self.assertIn(1, groups, "the first icon group is the one Explorer shows")
        icons = resources(self.pe, RT_ICON)
        group = groups[1]
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind), (0, 1))
        sizes = set()
        for i in range(count):
            width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            width, height = width or 256, height or 256
            data = icons[icon_id]
            self.assertEqual(len(data), size)
            if data.startswith(b"\x89PNG\r\n\x1a\n"):
                self.assertEqual(struct.unpack(">II", data[16:24]), (width, height))
            else:  # a device-independent bitmap, twice as high (colour and mask)
                header, bmp_width, bmp_height = struct.unpack_from("<Iii", data)
                self.assertEqual((header, bmp_width, bmp_height), (40, width, 2 * height))
            self.assertEqual(bits, 32)
            sizes.add(width)
        self.assertTrue({16, 24, 32, 48, 256} <= sizes, sizes)

    def test_manifest(self):
        manifests = resources(self.pe, RT_MANIFEST)
        self.assertIn(1, manifests, "the manifest Windows reads at start is number 1")
        root = ET.fromstring(manifests[1])
        level = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                          f"{ASM_V3}requestedExecutionLevel")
        self.assertEqual(level.get("level"), "asInvoker")
        supported = {e.get("Id") for e in root.iter(f"{COMPAT}supportedOS")}
        self.assertIn(WINDOWS_7, supported)
        self.assertIn(WINDOWS_10, supported)
        controls = [e for e in root.iter(f"{ASM_V1}assemblyIdentity")
                    if e.get("name") == "Microsoft.Windows.Common-Controls"]
        self.assertEqual([e.get("version") for e in controls], ["6.0.0.0"])
        dpi = {e.tag.split("}")[1]: e.text for e in root.iter()
               if e.tag.endswith("}dpiAware") or e.tag.endswith("}dpiAwareness")}
        self.assertEqual(dpi, {"dpiAware": "false", "dpiAwareness": "unaware"})
        identity = root.find(f"{ASM_V1}assemblyIdentity")
        machine = self.pe.FILE_HEADER.Machine
        self.assertEqual(identity.get("processorArchitecture"), {0x14C: "x86", 0x8664: "amd64"}[machine])
        self.assertEqual(identity.get("version"), VERSION + ".0")


if __name__ == "__main__":
    unittest.main(verbosity=2)
