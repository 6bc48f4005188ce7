"""Checks of the damaged-file campaign (scripts/damage) that need no Windows
process: the generator is a pure function of its seed, each damage lands on the
field it names, and the runner's judge sorts outcomes into the right classes."""

import argparse
import json
import os
import sys
import types
import tempfile
import unittest

ARGS = None


def load_damage(source):
    """scripts/damage as a module (it has no .py ending, so it is run from its source)."""
    path = os.path.join(source, "scripts", "damage")
    module = types.ModuleType("damage")
    module.__file__ = path
    sys.modules["damage"] = module
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


class Generator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.damage = load_damage(ARGS.source)
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def generate(self, name, seed, count=1100):
        args = self.damage.parse_args(["generate", "--seed", str(seed), "--count", str(count),
                                       "--modules", ARGS.modules, "--out", os.path.join(self.tmp.name, name)])
        folder = self.damage.generate(args)
        with open(os.path.join(folder, "manifest.json")) as f:
            return folder, json.load(f)

    def test_same_seed_same_files_other_seed_other_random_damage(self):
        _, first = self.generate("a", 5)
        _, again = self.generate("b", 5)
        _, other = self.generate("c", 6)
        digests = lambda m: {c["name"]: c["sha256"] for c in m["cases"]}
        self.assertEqual(digests(first), digests(again))
        random_cases = lambda m: {k: v for k, v in digests(m).items() if k.startswith("flip-")}
        self.assertNotEqual(random_cases(first), random_cases(other))

    def test_every_category_at_least_a_thousand_files_none_intact(self):
        folder, manifest = self.generate("d", 7)
        cases = manifest["cases"]
        self.assertGreaterEqual(len(cases), 1000)
        self.assertEqual({c["category"] for c in cases}, set(self.damage.CATEGORIES))
        self.assertEqual(len({c["name"] for c in cases}), len(cases))
        for c in cases:
            self.assertNotEqual(c["sha256"], manifest["sources"][c["module"]], c["name"])
            path = os.path.join(folder, c["file"])
            self.assertTrue(os.path.exists(path), path)
            self.assertEqual(os.path.basename(path), c["module"] + ".gau")

    def test_damage_lands_on_the_field_it_names(self):
        d = self.damage
        modules = d.load_modules(ARGS.modules)
        plan = {name: make for name, _, _, _, make in d.plan(modules, 1, 100000, None)}
        pe = lambda name: d.Pe(bytearray(plan[name]()))
        sorbel = d.Pe(bytearray(modules["sorbel"]))
        rows = [
            ("opt-sorbel-imagebase-zero", lambda p: p.image_base, 0),
            ("opt-sorbel-sizeofheaders-10000", lambda p: p.size_of_headers, 0x10000),
            ("section-sorbel-flags-cleared-idata", lambda p: p.section(".idata").flags, 0),
            ("section-sorbel-vsize-ffffffff-rsrc", lambda p: p.section(".rsrc").vsize, 0xFFFFFFFF),
            ("datadir-sorbel-export-rva-fffffff0", lambda p: p.directory(0)[1], 0xFFFFFFF0),
            ("export-sorbel-name-ffffffff", lambda p: d.u32(p.data, sorbel.export()["name_off"]), 0xFFFFFFFF),
            ("tls-sorbel-callback-at-1", lambda p: d.u32(p.data, sorbel.tls()["array"]), 1),
            ("resource-sorbel-data-address-fffffff0", lambda p: d.u32(p.data, sorbel.bitmaps()[0]["data_entry"]), 0xFFFFFFF0),
            ("bitmap-sorbel-root-bits-24", lambda p: d.u16(p.data, sorbel.bitmaps()[0]["data"] + 14), 24),
            ("reloc-sorbel-block-size-zero-rebased", lambda p: (p.image_base, d.u32(p.data, sorbel.reloc_blocks()[0][0] + 4)), (0x400000, 0)),
        ]
        for name, read, expected in rows:
            with self.subTest(case=name):
                self.assertEqual(read(pe(name)), expected)
        misspelt = plan["import-sorbel-misspelt-wsprintfA"]()
        self.assertIn(b"wsprintfZ\0", misspelt)
        self.assertNotIn(b"wsprintfA\0", misspelt)

    def test_special_files(self):
        d = self.damage
        pe64 = d.minimal_pe64_dll()
        self.assertEqual((d.u16(pe64, 0x44), d.u16(pe64, 0x58)), (0x8664, 0x20B))
        self.assertEqual(pe64[0x200], 0xC3)
        small = d.ninety_six_bytes(open(os.path.join(ARGS.modules, "gantrel.gau"), "rb").read())
        self.assertEqual((len(small), small[:2], small[0x40:0x44]), (96, b"MZ", b"PE\0\0"))


class Judge(unittest.TestCase):
    def test_outcomes(self):
        classify = load_damage(ARGS.source).classify
        rows = [
            # command, exit, stdout, stderr, timed out -> class
            ("info", 1, b"", b"panelhost: x.gau: section .rsrc: size past the end of the file\n", False, "clean error"),
            ("info", 1, b"", b"panelhost: x.gau: the loader refused the module: Bad EXE format for %1\n", False, "unclear"),
            ("info", 1, b"", b"", False, "unclear"),
            ("info", 1, b"", b"panelhost: one\npanelhost: two\n", False, "unclear"),
            ("info", 1, b"", b"panelhost: x.gau: export name \"\x1b[2J\"\n", False, "unclear"),
            ("info", 1, b"", b"panelhost: x.gau: export name \"\\x1b[2J\"\n", False, "clean error"),
            ("info", 1, b"", b"panelhost: x.gau:\n", False, "unclear"),
            ("check", 2, b"ok   a\nFAIL x.gau: file: not a PE file\nchecked\n", b"", False, "check failed"),
            ("check", 2, b"ok   a\nchecked\n", b"", False, "unclear"),
            ("check", 2, b"FAIL x.gau: version: key {0}\n", b"", False, "unclear"),
            ("run", 0, b"gauge\n", b"", False, "success"),
            ("run", 5, b"", b"", False, "crash"),
            ("run", -9, b"", b"", False, "crash"),
            ("run", 1, b"", b"wine: Unhandled page fault on read access\n", False, "crash"),
            ("run", 3, b"", b"terminate called after throwing an instance of 'x'\n", False, "crash"),
            ("run", -9, b"", b"wine: Unhandled illegal instruction at address 7BC57B00\n", True, "crash"),
            ("run", -9, b"", b"", True, "hang"),
        ]
        for command, code, out, err, timed_out, expected in rows:
            with self.subTest(exit=code, stderr=err, stdout=out):
                self.assertEqual(classify(command, code, out, err, timed_out)[0], expected)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--modules", required=True)
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
