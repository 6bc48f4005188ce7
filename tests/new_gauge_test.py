"""The gauge generator (scripts/new-gauge): what it refuses, each with one line and
exit code 1 and nothing written; what it writes; and that what it writes builds:
the module and its test program's source, in a copy of the sources configured
afresh (the module alone is built, not the host). Then its golden pictures: with
no build tree their tests fail saying how to make them; with one, the generator
makes them and they pass; a changed art fails them with a difference picture.
The copy's golden tests run the built panelhost (--panelhost) put in the copy's
build tree, so the host is not built twice."""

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


def fake_cmake(folder, script):
    """A `cmake` first on PATH that runs `script` (sh) and keeps its arguments in
    folder/arguments; the environment to run the generator with."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "cmake")
    with open(path, "w") as f:
        f.write('#!/bin/sh\necho "$@" > "%s"\n%s\n' % (os.path.join(folder, "arguments"), script))
    os.chmod(path, 0o755)
    return dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"])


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
            self.assertEqual(facts["interface"]["elements"][1]["tokens"], ["0x0701"])
            self.assertEqual(facts["interface"]["regions"][0]["help"], "0xA200")
            # Written once: a second run is refused and changes nothing.
            again = run_generator("oat_dial", "--gauges", gauges)
            self.assertEqual(again.returncode, 1)
            with open(os.path.join(folder, "oat_dial.cpp")) as f:
                self.assertEqual(f.read(), source)


class GoldenStep(unittest.TestCase):
    def test_a_failed_build_keeps_the_folder_and_says_how_to_make_the_pictures(self):
        with tempfile.TemporaryDirectory() as scratch:
            source, build = os.path.join(scratch, "source"), os.path.join(scratch, "build")
            gauges = os.path.join(source, "gauges")
            os.makedirs(gauges)
            os.makedirs(build)
            with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
                f.write("CMAKE_HOME_DIRECTORY:INTERNAL=%s\n" % source)
            env = fake_cmake(os.path.join(scratch, "bin"), "exit 1")
            result = subprocess.run([sys.executable, generator(), "dial", "--gauges", gauges, "--build", build],
                                    capture_output=True, text=True, env=env, cwd=scratch)
            self.assertEqual(result.returncode, 3, result.stderr)
            with open(os.path.join(scratch, "bin", "arguments")) as f:
                self.assertEqual(f.read().split(), ["--build", "build", "--target", "update-golden-dial"])
            lines = result.stderr.splitlines()
            self.assertEqual(len(lines), 1, result.stderr)
            self.assertIn("source/gauges/dial is written, but its golden pictures were not made", lines[0])
            self.assertIn("`cmake --build build --target update-golden-dial`", lines[0])
            self.assertTrue(os.path.exists(os.path.join(gauges, "dial", "CMakeLists.txt")))


class Builds(unittest.TestCase):
    def test_the_generated_module_and_its_test_source_compile_and_its_golden_pictures_hold(self):
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "source")
            shutil.copytree(ARGS.source, source,
                            ignore=shutil.ignore_patterns(".git", "build", "__pycache__", "*.png"))
            gauges = os.path.join(source, "gauges")
            # A name of the copy's own: a gauge of that name in the sources is left out.
            shutil.rmtree(os.path.join(gauges, "zindel"), ignore_errors=True)
            build = os.path.join(scratch, "build")
            # No build tree yet: the folder is written, and one line says how to
            # make the pictures later.
            result = run_generator("zindel", "--size", "100x90", "--gauges", gauges, "--build", build)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("golden pictures: not made", result.stdout)
            self.assertIn("--target update-golden-zindel`", result.stdout)
            self.assertFalse(os.path.exists(os.path.join(gauges, "zindel", "golden")))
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
            self.golden_pictures(source, build)

    def golden_pictures(self, source, build):
        # The built host in the copy's build tree, in place of building it again.
        host = os.path.join(build, "host")
        for name in ("panelhost.exe", "default.model", "default.panel"):
            shutil.copy2(os.path.join(os.path.dirname(ARGS.panelhost), name), host)
        env = dict(os.environ, WINEPREFIX=os.path.join(os.path.dirname(os.path.dirname(ARGS.panelhost)),
                                                       "wineprefix"))

        def golden_tests():
            # The copy's own Wine session fixture is left out: the tests' session runs.
            return subprocess.run(["ctest", "--test-dir", build, "-R", r"^golden\.zindel\.", "-FA", ".*",
                                   "--output-on-failure"], capture_output=True, text=True, env=env)

        listed = subprocess.run(["ctest", "--test-dir", build, "-N", "-R", r"^golden\.zindel\."],
                                capture_output=True, text=True, check=True).stdout
        self.assertIn("golden.zindel.low", listed)
        self.assertIn("golden.zindel.high", listed)

        # Not made yet: each test fails, saying how to make it.
        missing = golden_tests()
        self.assertNotEqual(missing.returncode, 0, missing.stdout)
        self.assertIn("2 tests failed out of 2", missing.stdout)
        self.assertIn("gauges/zindel/golden/low.png: no golden picture yet; make it with "
                      "cmake --build ../build --target update-golden-zindel", missing.stdout)

        # With the build tree configured, the generator makes them: the fake cmake
        # looks for the new folder, builds the module and runs the target's own
        # commands (its panelhost is the one put there).
        shutil.rmtree(os.path.join(source, "gauges", "zindel"))
        bin_folder = os.path.join(os.path.dirname(build), "bin")
        real_cmake = shutil.which("cmake")
        generator_env = dict(fake_cmake(bin_folder, (
            '"%s" "$2" >/dev/null && ninja -C "$2" zindel >/dev/null && '
            'ninja -C "$2" -t commands -s "CMakeFiles/$4" | sh') % real_cmake), WINEPREFIX=env["WINEPREFIX"])
        made = subprocess.run([sys.executable, generator(), "zindel", "--size", "100x90",
                               "--gauges", os.path.join(source, "gauges"), "--build", build],
                              capture_output=True, text=True, env=generator_env, cwd=source)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        with open(os.path.join(bin_folder, "arguments")) as f:
            self.assertEqual(f.read().split(), ["--build", "../build", "--target", "update-golden-zindel"])
        self.assertIn("golden pictures: gauges/zindel/golden/high.png, gauges/zindel/golden/low.png", made.stdout)
        held = golden_tests()
        self.assertEqual(held.returncode, 0, held.stdout + held.stderr)

        # A changed art: each picture differs, and its difference picture is written.
        art = os.path.join(source, "gauges", "zindel", "art.py")
        with open(art) as f:
            text = f.read()
        self.assertIn("NEEDLE = Colour(255, 150, 20)", text)
        with open(art, "w") as f:
            f.write(text.replace("NEEDLE = Colour(255, 150, 20)", "NEEDLE = Colour(40, 200, 255)"))
        subprocess.run(["cmake", "--build", build, "--target", "zindel"], check=True, capture_output=True)
        changed = golden_tests()
        self.assertIn("2 tests failed out of 2", changed.stdout)
        for name in ("low", "high"):
            with self.subTest(picture=name):
                self.assertRegex(changed.stdout, r"gauges/zindel/golden/%s\.png: the picture differs: [1-9]\d* of "
                                 r"36000 pixels differ, .*; the difference: gauges/zindel/golden/%s\.diff\.png"
                                 % (name, name))
                self.assertTrue(os.path.exists(os.path.join(source, "gauges", "zindel", "golden", name + ".diff.png")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--panelhost", required=True, help="the built panelhost.exe, which draws the golden pictures")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
