#!/usr/bin/env python3
"""`./panelhost bench` on a display gets that display's screen whatever runs in
the build tree's Wine session.

A Wine session keeps the screen it was booted with: while a program started
without DISPLAY runs in it (the tests' shared session, here with a window-making
program kept running in it to be sure), a window gets a 1024 x 768 screen or none.
The wrapper runs a bench window in a prefix of the display's own; this test opens
the bench through the wrapper, with DISPLAY set to a virtual 1366 x 768 screen and
no WINEPREFIX, and checks the work area it reports is that screen's.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, '..', 'panelhost')
WINE_RUN = os.path.join(HERE, '..', 'scripts', 'wine-run')
SCREEN = (1366, 768)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--prefix', required=True, help="the build tree's prefix (the tests' shared session)")
    parser.add_argument('--scenario', required=True, help='a small panel')
    args = parser.parse_args()
    if not shutil.which('Xvfb'):
        print('Xvfb is missing: nothing to test (run scripts/setup)')
        return 0
    base = {key: value for key, value in os.environ.items() if key not in ('DISPLAY', 'WINEPREFIX')}
    # A program that makes a window, started without a display, kept running in
    # the shared session.
    keeper = subprocess.Popen([WINE_RUN, 'notepad'], env=dict(base, WINEPREFIX=args.prefix),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    xvfb_process, display = xvfb.start(*SCREEN)
    own_prefix = os.path.realpath(os.path.join(HERE, '..', 'build', 'wineprefix-display' + display.replace(':', '_')))
    problems = []
    try:
        time.sleep(3)
        bench = subprocess.Popen([WRAPPER, 'bench', 'Z:' + os.path.abspath(args.scenario)],
                                 env=dict(base, DISPLAY=display, PANELHOST_SESSION_IDLE='30'),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        area = None
        seen = []
        for line in iter(bench.stdout.readline, b''):
            text = line.decode(errors='replace').rstrip()
            seen.append(text)
            found = re.search(r' in the work area (-?\d+),(-?\d+) to (-?\d+),(-?\d+)', text)
            if found:
                area = [int(n) for n in found.groups()]
                break
        if bench.poll() is None:
            os.killpg(bench.pid, signal.SIGINT)
        try:
            code = bench.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(bench.pid, signal.SIGKILL)
            code = bench.wait()
        if area is None:
            problems.append(f'the bench said no work area (exit {code}):\n    ' + '\n    '.join(seen[-5:]))
        else:
            left, top, right, bottom = area
            if (right - left, bottom - top) != SCREEN:
                problems.append(f'the bench window got a {right - left} x {bottom - top} work area, '
                                f'not the {SCREEN[0]} x {SCREEN[1]} screen of {display}')
            if code != 130:
                problems.append(f'the bench exited with {code} at Ctrl-C, not 130')
    finally:
        subprocess.run(['wineserver', '-k'], env=dict(base, WINEPREFIX=own_prefix))
        os.killpg(keeper.pid, signal.SIGKILL)
        keeper.wait()
        xvfb.stop(xvfb_process)
        shutil.rmtree(own_prefix, ignore_errors=True)
    for p in problems:
        print('FAIL ' + p)
    if not problems:
        print(f'ok   the bench window on {display} has its {SCREEN[0]} x {SCREEN[1]} screen')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
