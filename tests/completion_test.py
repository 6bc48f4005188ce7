#!/usr/bin/env python3
"""The bash completion script `panelhost completion bash` prints, loaded into bash
and asked to complete command lines as a user types them: commands, each
command's options, the words an argument takes, and files elsewhere."""
import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# The words typed so far (the last one being completed) and what must be offered.
CASES = [
    (["ch"], ["check"]),
    (["t"], ["tokens"]),
    (["--ver"], ["--version"]),
    (["run", "x", "--se"], ["--set"]),
    (["check", "x", "--call"], ["--call-budget-ms"]),
    (["render", "x", "--qu"], ["--quiet"]),
    (["completion", ""], ["bash", "fish", "zsh"]),
    (["help", "ren"], ["render"]),
    # An option help hides (info's worker half, --parts) is never offered.
    (["info", "x", "--pa"], []),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--panelhost", required=True)
    args = parser.parse_args()
    run = subprocess.run([os.path.join(ROOT, "scripts", "wine-run"), args.panelhost, "completion", "bash"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0:
        sys.exit("completion bash failed (exit %d): %s" % (run.returncode, run.stderr.decode(errors="replace")))
    failed = False
    with tempfile.NamedTemporaryFile("wb", suffix=".bash", delete=False) as script:
        script.write(run.stdout)
    try:
        for words, expected in CASES:
            line = ["panelhost"] + words
            program = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); '
                       '_panelhost; printf "%s\\n" "${COMPREPLY[@]}"')
            got = subprocess.run(["bash", "-c", program, "bash", script.name] + line, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, cwd=tempfile.gettempdir())
            offered = sorted(w for w in got.stdout.decode().split("\n") if w)
            if got.returncode != 0 or offered != expected:
                print("%s: expected %s, got %s %s" % (" ".join(line), expected, offered,
                                                      got.stderr.decode(errors="replace").strip()))
                failed = True
    finally:
        os.unlink(script.name)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
