#!/usr/bin/env python3
"""The evidence of a crash in module code, as a user meets it: `run` of a fixture
that calls through a null pointer shows the registers and a stack whose module
frame is named from the module's map file, and `--minidump` writes a minidump that
lldb opens with the faulting thread stopped by the exception; `check` of a fixture
that divides by zero, beside a damaged map file, says once per crash report which
line of the map it could not read, and the report still comes."""
import argparse
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def panelhost(program, *arguments):
    run = subprocess.run([os.path.join(ROOT, "scripts", "wine-run"), program] + list(arguments),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
    return run.returncode, run.stdout.decode(errors="replace"), run.stderr.decode(errors="replace")


def expect(failures, condition, what, text):
    if not condition:
        failures.append("%s; got:\n%s" % (what, text))


def copy_fixture(fixtures, work, name):
    for suffix in (".gau", ".map"):
        shutil.copy(os.path.join(fixtures, name + suffix), os.path.join(work, name + suffix))
    return os.path.join(work, name + ".gau")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--panelhost", required=True)
    parser.add_argument("--fixtures", required=True, help="the folder of the built test modules and their maps")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.out, ignore_errors=True)
    dumps = os.path.join(args.out, "dumps")
    os.makedirs(dumps)
    failures = []

    # The worker dies of the fault: registers, frames named from the map, a minidump.
    module = copy_fixture(args.fixtures, args.out, "nullcall")
    code, out, err = panelhost(args.panelhost, "run", "Z:" + module, "--minidump", "Z:" + dumps)
    expect(failures, code == 2, "run of nullcall exits 2, not %d" % code, err)
    expect(failures, re.search(r"registers: eax=[0-9A-F]{8} ", err) and re.search(r"eflags=[0-9A-F]{8}", err),
           "the registers are shown", err)
    expect(failures, re.search(r"#0 0x0 \(in no loaded module\)", err), "frame #0 is the null address called", err)
    expect(failures, re.search(r"#1 nullcall\.gau \.text\+0x[0-9A-F]+ \(\(anonymous namespace\)::needleValue"
                               r"\(VariableRecord\*\)\+0x[0-9A-F]+\)", err),
           "the caller's frame is named from the map file", err)
    written = sorted(os.listdir(dumps))
    expect(failures, written == ["nullcall-1.dmp"], "one minidump, nullcall-1.dmp, was written: %s" % written, err)
    expect(failures, re.search(r"minidump: .*nullcall-1\.dmp", err), "the minidump's file is named", err)
    if written:
        lldb = shutil.which("lldb") or shutil.which("lldb-14")
        if not lldb:
            failures.append("lldb is not installed (scripts/setup installs it)")
        else:
            opened = subprocess.run([lldb, "--batch", "-c", os.path.join(dumps, written[0]), "-o", "thread list"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
            text = opened.stdout.decode(errors="replace")
            # The selected thread ("*") is the one the exception stopped.
            expect(failures, opened.returncode == 0 and re.search(r"^\* thread #\d+.*stop reason = .*[Ee]xception", text,
                                                                   re.MULTILINE),
                   "lldb opens the minidump and its selected thread stopped on the exception", text)

    # A trapped fault (check), the map file damaged on one line.
    module = copy_fixture(args.fixtures, args.out, "divzero")
    map_path = os.path.join(args.out, "divzero.map")
    with open(map_path) as f:
        lines = f.read().split("\n")
    # The address of the function's input section (static: it has no symbol line).
    damaged = next(i for i, line in enumerate(lines) if line.startswith(" .text$") and "needleValue" in line) + 1
    lines[damaged] = lines[damaged].replace("0x", "0xZZ", 1)
    with open(map_path, "w") as f:
        f.write("\n".join(lines))
    code, out, err = panelhost(args.panelhost, "check", "Z:" + module, "--only", "sequences.*")
    reports = len(re.findall(r"registers: eax=", out))
    warnings = re.findall(r"warning: .*divzero\.map:(\d+): (.*)", out)
    expect(failures, code == 2, "check of divzero exits 2, not %d" % code, out + err)
    expect(failures, reports >= 1, "the check's crash report shows the registers", out)
    expect(failures, len(warnings) == reports and all(int(n) == damaged + 1 for n, _ in warnings),
           "one warning naming divzero.map:%d in each of the %d crash reports" % (damaged + 1, reports), out)
    expect(failures, re.search(r"#0 divzero\.gau \.text\+0x[0-9A-F]+", out) and "needleValue" not in out,
           "the frames are still named by section and offset, not from the damaged map", out)

    for failure in failures:
        print("FAIL " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
