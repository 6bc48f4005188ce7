"""A virtual X display for the tests that open windows: Xvfb started on a display
number it chooses itself, and stopped again. Tests run side by side, so the
server finds the free number (-displayfd) rather than the test: a number two
tests chose at once would give both the one server that won it."""
import os
import select
import subprocess
import time


def start(width, height):
    """Xvfb with one screen of width x height at 24 bits; returns (process, ":N")."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', f'{width}x{height}x24',
                                '-nolisten', 'tcp'],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
    os.close(write_end)
    # The server writes its number once it listens; the bound is for a loaded machine.
    deadline = time.monotonic() + 60
    text = b''
    try:
        while not text.endswith(b'\n'):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                break
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            text += chunk
    finally:
        os.close(read_end)
    if not text.strip().isdigit():
        stop(process)
        raise RuntimeError('Xvfb did not start a display')
    return process, ':' + text.decode().strip()


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
