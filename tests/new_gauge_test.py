"""The gauge generator (scripts/new-gauge): what it refuses, each with one line and
exit code 1 and nothing written; what it writes; and that what it writes builds:
the module and its test program's source, in a copy of the sources configured
afresh (the module alone is built, not the host)."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def generator():
    return os.path.join(ARGS.source, "scripts", "new-gauge")


def run_generator(*arguments):
    return subprocess.run([sys.executable, generator(), *arguments], capture_output=True, text=True)


def tree(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder) for f in files)


class Refusals(unittest.TestCase):
    def test_each_refusal_is_one_line_exit_1_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as gauges:
            os.makedirs(os.path.join(gauges, "taken"))
            cases = [
                # (arguments, what the line says)
                (["taken"], "taken exists already"),
                (["Upper"], '"Upper" is not a lower-case identifier'),
                (["1dial"], '"1dial" is not a lower-case identifier'),
                (["oat-dial"], '"oat-dial" is not a lower-case identifier'),
                (["../escape"], '"../escape" is not a lower-case identifier'),
                (["dial.gau"], '"dial.gau" is not a lower-case identifier'),
                (["_dial"], '"_dial" is not a lower-case identifier'),
                ([""], '"" is not a lower-case identifier'),
                (["digits"], '"digits" is taken by a folder of shared parts'),
                (["dial", "--size", "120"], "--size 120: expected WIDTHxHEIGHT"),
                (["dial", "--size", "39x120"], "--size 39x120: the width must be 40 to 1024 pixels"),
                (["dial", "--size", "120x1025"], "--size 120x1025: the height must be 40 to 1024 pixels"),
                (["dial", "--token", "oat"], "--token oat: expected a number"),
                (["dial", "--token", "0"], "--token 0: must be 1 to 0xFFFFFFFF"),
                (["dial", "--event", "0x100000000"], "--event 0x100000000: must be 1 to 0xFFFFFFFF"),
            ]
            for arguments, message in cases:
                with self.subTest(arguments=arguments):
                    result = run_generator(*arguments, "--gauges", gauges)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stdout, "")
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertTrue(lines[0].startswith("new-gauge: "), lines[0])
                    self.assertIn(message, lines[0])
                    self.assertEqual(os.listdir(gauges), ["taken"])
                    self.assertEqual(os.listdir(os.path.join(gauges, "taken")), [])

    def test_help_names_the_options(self):
        result = run_generator("--help")
        self.assertEqual(result.returncode, 0)
        for option in ("NAME", "--size", "--token", "--event", "--help-id", "Exit codes"):
            self.assertIn(option, result.stdout)


class Written(unittest.TestCase):
    def test_the_folder_holds_every_file_with_every_field_filled_in(self):
        with tempfile.TemporaryDirectory() as gauges:
            result = run_generator("oat_dial", "--size", "96x80", "--token", "0x0701", "--event", "70000",
                                   "--gauges", gauges)
            self.assertEqual(result.returncode, 0, result.stderr)
            folder = os.path.join(gauges, "oat_dial")
            self.assertEqual(tree(folder), ["CMakeLists.txt", "art.py", "facts.json", "oat_dial.cpp",
                                            "oat_dial.panel", "tests/oat_dial_test.cpp"])
            for name in tree(folder):
                with open(os.path.join(folder, name)) as f:
                    text = f.read()
                with self.subTest(file=name):
                    self.assertNotIn("@", text)  # no field left unfilled
            with open(os.path.join(folder, "art.py")) as f:
                self.assertIn("WIDTH, HEIGHT = 96, 80", f.read())
            with open(os.path.join(folder, "oat_dial.cpp")) as f:
                source = f.read()
            self.assertIn("dialToken = 0x0701;", source)
            self.assertIn("buttonEvent = 0x11170;", source)  # 70000
            self.assertIn('GAUGE_MODULE("oat_dial"', source)
            with open(os.path.join(folder, "tests", "oat_dial_test.cpp")) as f:
                self.assertIn("TEST(OatDialRecords,", f.read())
            with open(os.path.join(folder, "facts.json")) as f:
                facts = json.loads("".join(line for line in f if not line.lstrip().startswith("//")))
            self.assertEqual(facts["handlers"][0]["events"][0]["event"], "0x11170")
            # Written once: a second run is refused and changes nothing.
            again = run_generator("oat_dial", "--gauges", gauges)
            self.assertEqual(again.returncode, 1)
            with open(os.path.join(folder, "oat_dial.cpp")) as f:
                self.assertEqual(f.read(), source)


class Builds(unittest.TestCase):
    def test_the_generated_module_and_its_test_source_compile(self):
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "source")
            shutil.copytree(ARGS.source, source,
                            ignore=shutil.ignore_patterns(".git", "build", "__pycache__", "*.png"))
            gauges = os.path.join(source, "gauges")
            # A name of the copy's own: a gauge of that name in the sources is left out.
            shutil.rmtree(os.path.join(gauges, "zindel"), ignore_errors=True)
            result = run_generator("zindel", "--size", "100x90", "--gauges", gauges)
            self.assertEqual(result.returncode, 0, result.stderr)
            build = os.path.join(scratch, "build")
            subprocess.run(
                ["cmake", "-S", source, "-B", build, "-G", "Ninja",
                 "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake/toolchain-i686-mingw.cmake"),
                 "-DCMAKE_BUILD_TYPE=Release", "-DPython3_EXECUTABLE=" + sys.executable,
                 "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
                check=True, capture_output=True)
            built = subprocess.run(["cmake", "--build", build, "--target", "zindel"], capture_output=True, text=True)
            self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
            self.assertTrue(os.path.exists(os.path.join(build, "modules", "zindel.gau")))
            # The test program's source, compiled as its build would but only for
            # errors: linking it would build the whole host.
            with open(os.path.join(build, "compile_commands.json")) as f:
                commands = json.load(f)
            test_source = os.path.join(gauges, "zindel", "tests", "zindel_test.cpp")
            entry = next(c for c in commands if os.path.samefile(c["file"], test_source))
            compiled = subprocess.run(entry["command"] + " -fsyntax-only", shell=True, cwd=entry["directory"],
                                      capture_output=True, text=True)
            self.assertEqual(compiled.returncode, 0, compiled.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
