"""A virtual X display for the tests that open windows: Xvfb on the first free
display number of one range, started and waited for until its socket is there,
and stopped again. Tests run side by side, so a number another server takes
first makes this one fail, and the next number is tried."""
import os
import subprocess
import time

NUMBERS = range(100, 600)


def taken(number):
    return os.path.exists(f'/tmp/.X{number}-lock') or os.path.exists(f'/tmp/.X11-unix/X{number}')


def start(width, height):
    """Xvfb with one screen of width x height at 24 bits; returns (process, ":N")."""
    for number in NUMBERS:
        if taken(number):
            continue
        process = subprocess.Popen(['Xvfb', f':{number}', '-screen', '0', f'{width}x{height}x24', '-nolisten', 'tcp'],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while process.poll() is None and time.monotonic() < deadline:
            if os.path.exists(f'/tmp/.X11-unix/X{number}'):
                return process, f':{number}'
            time.sleep(0.1)
        stop(process)
    raise RuntimeError(f'no free X display number from :{NUMBERS[0]} to :{NUMBERS[-1]}')


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
