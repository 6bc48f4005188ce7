"""Checks of the built module files that need no Windows process: each module's
export directory, its imports, that two builds give byte-identical modules, and
that the release folder holds the shipped modules, nothing else, and their
checksums."""

import argparse
import glob
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None
OBJDUMP = "i686-w64-mingw32-objdump"
# The kernel library and the C runtime for every module; the user-interface
# library only where a gauge formats text with it.
ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll"}


def gauge_declarations():
    """{gauge: the arguments of its add_gauge_module call}, read from the gauges
    folder: each folder that declares a module of its own name."""
    found = {}
    folder = os.path.join(ARGS.source, "gauges")
    for name in sorted(os.listdir(folder)):
        try:
            with open(os.path.join(folder, name, "CMakeLists.txt")) as f:
                text = f.read()
        except OSError:
            continue
        call = re.search(r"add_gauge_module\(\s*%s\s([^)]*)\)" % re.escape(name), text)
        if call:
            found[name] = call.group(1).split()
    return found


def user_interface_gauges():
    """The gauges that declare the user-interface library (LIBRARIES user32)."""
    return {name for name, words in gauge_declarations().items() if "user32" in words}


def private_headers(path):
    return subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True, text=True).stdout


def exports(dump):
    """(export directory name, [(ordinal, name)]) from objdump -p."""
    name = re.search(r"^Name \s*[0-9a-f]+ (\S+)", dump, re.M)
    table = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\s+\[\s*\d+\] \S+\n)*)", dump)
    entries = re.findall(r"\[\s*(\d+)\] (\S+)", table.group(1)) if table else []
    base = int(re.search(r"Ordinal Base\s+(\d+)", dump).group(1))
    return name.group(1) if name else None, sorted((int(o) + base, n) for o, n in entries)


def imports(dump):
    return sorted({m.lower() for m in re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)})


def modules():
    found = sorted(glob.glob(os.path.join(ARGS.modules, "*.gau")))
    return found + [ARGS.fixture]


class ModuleFiles(unittest.TestCase):
    def test_export_directory_names_the_module_and_holds_only_the_two_records(self):
        for path in modules():
            gauge = os.path.basename(path)[: -len(".gau")]
            with self.subTest(module=gauge):
                name, entries = exports(private_headers(path))
                self.assertEqual(name, gauge + ".gau")
                self.assertEqual(entries, [(1, "ImportTable"), (2, "Linkage")])

    def test_imports_only_the_kernel_runtime_and_where_needed_user_interface(self):
        for path in modules():
            gauge = os.path.basename(path)[: -len(".gau")]
            with self.subTest(module=gauge):
                allowed = ALLOWED_IMPORTS | ({"user32.dll"} if gauge in user_interface_gauges() else set())
                found = set(imports(private_headers(path)))
                self.assertTrue(found <= allowed, "%s imports %s" % (gauge, sorted(found - allowed)))
                self.assertIn("kernel32.dll", found)

    @classmethod
    def second_build(cls):
        """A second build tree from the same sources: the modules alone (not the host,
        the test programs nor the Windows package, which nothing here compares), and
        the release folder put together by the release's own install rules."""
        if getattr(cls, "_second", None) is None:
            cls._tmp = tempfile.TemporaryDirectory()
            second = cls._tmp.name
            subprocess.run(
                ["cmake", "-S", ARGS.source, "-B", second, "-G", "Ninja",
                 "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ARGS.source, "cmake/toolchain-i686-mingw.cmake"),
                 "-DCMAKE_BUILD_TYPE=Release", "-DPython3_EXECUTABLE=" + sys.executable],
                check=True, capture_output=True)
            names = [os.path.basename(p)[: -len(".gau")] for p in modules()]
            subprocess.run(["cmake", "--build", second, "--target"] + names, check=True, capture_output=True)
            subprocess.run(["cmake", "--install", second, "--prefix", os.path.join(second, "release")], check=True,
                           capture_output=True)
            cls._second = second
        return cls._second

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "_tmp", None) is not None:
            cls._tmp.cleanup()

    def test_two_builds_give_byte_identical_modules(self):
        second = self.second_build()
        for path in modules():
            name = os.path.basename(path)
            rebuilt = os.path.join(second, "tests" if path == ARGS.fixture else "modules", name)
            with self.subTest(module=name):
                with open(path, "rb") as a, open(rebuilt, "rb") as b:
                    self.assertEqual(hashlib.sha256(a.read()).hexdigest(), hashlib.sha256(b.read()).hexdigest())

    def test_release_holds_the_shipped_modules_their_facts_checksums_and_nothing_else(self):
        shipped = sorted(n for n in ARGS.shipped.split(",") if n)
        # Every gauge folder's module, and no test module.
        self.assertEqual(shipped, sorted(gauge_declarations()))
        release = os.path.join(self.second_build(), "release")
        # Each module ships with the facts file that check and fuzz judge it by.
        files = [f for n in shipped for f in (n + ".facts.json", n + ".gau")]
        self.assertEqual(sorted(os.listdir(release)), sorted(files + ["SHA256SUMS"]))
        with open(os.path.join(release, "SHA256SUMS")) as f:
            lines = f.read().splitlines()
        self.assertEqual([line.split("  ")[1] for line in lines], [n + e for n in shipped for e in (".gau", ".facts.json")],
                         "one line each, in order")
        for line in lines:
            digest, name = line.split("  ")
            with self.subTest(module=name):
                with open(os.path.join(release, name), "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest)
                # The release of one build is byte for byte the modules of another.
                with open(os.path.join(ARGS.modules, name), "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--modules", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--shipped", default="", help="the shipped gauges, comma-separated")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
