#!/usr/bin/python3
"""Reads the Windows module file back: the module-properties resource, the
manifest and the exports, compared byte for byte with what the host expects.

Usage: check_dll.py ORVIX_DLL MANIFEST_SOURCE
"""
import sys
import unittest

import pefile

PROPERTIES_TYPE = "Z19OBJECTPROPERTIES"
PROPERTIES_NAME = "Z19OBJECTPROPERTIES"
PROPERTIES_DATA = b'{\r\n  "z19factoryexternal" : "yes"\r\n}\r\n'
LANGUAGE_EN_US = 1033
RT_MANIFEST = 24
DLL_MANIFEST_ID = 2

dll_path = None
manifest_path = None


def label(entry):
    """A resource directory entry's name, or its number."""
    return str(entry.name) if entry.name is not None else entry.id


def entries(directory, key):
    return [e for e in directory.entries if label(e) == key]


class ModuleFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(dll_path)

    def resource(self, type_key, name_key):
        """(language, bytes) of every language of one resource."""
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        self.assertIsNotNone(root, "the file has no resources")
        types = entries(root, type_key)
        self.assertEqual(len(types), 1, f"resource type {type_key!r}")
        names = entries(types[0].directory, name_key)
        self.assertEqual(len(names), 1, f"resource {type_key!r}/{name_key!r}")
        found = []
        for language in names[0].directory.entries:
            data = language.data.struct
            found.append((language.id, self.pe.get_data(data.OffsetToData, data.Size)))
        return found

    def test_is_a_64_bit_dll(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine,
                         pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertTrue(self.pe.is_dll())

    def test_properties_resource_is_the_exact_json_text(self):
        self.assertEqual(len(PROPERTIES_DATA), 38)
        found = self.resource(PROPERTIES_TYPE, PROPERTIES_NAME)
        self.assertEqual(found, [(LANGUAGE_EN_US, PROPERTIES_DATA)])

    def test_manifest_is_the_source_manifest(self):
        with open(manifest_path, "rb") as f:
            expected = f.read()
        self.assertIn(b'level="asInvoker"', expected)
        found = self.resource(RT_MANIFEST, DLL_MANIFEST_ID)
        self.assertEqual(len(found), 1, "one manifest language")
        self.assertEqual(found[0][1], expected)

    def test_entry_routine_is_linked_in(self):
        # DisableThreadLibraryCalls is called by the module's own entry routine alone.
        imported = {
            (entry.dll.decode().lower(), symbol.name.decode())
            for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])
            for symbol in entry.imports
            if symbol.name
        }
        self.assertIn(("kernel32.dll", "DisableThreadLibraryCalls"), imported)

    def test_ext_main_is_the_only_export(self):
        exports = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
        self.assertIsNotNone(exports, "the file exports nothing")
        names = [s.name.decode() if s.name else f"#{s.ordinal}" for s in exports.symbols]
        self.assertEqual(names, ["ext_main"])


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    dll_path, manifest_path = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
