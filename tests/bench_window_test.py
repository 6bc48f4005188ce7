#!/usr/bin/env python3
"""The bench window, used with the mouse and keyboard on a virtual X display.

Starts Xvfb and `panelhost bench` on a small scenario (the quadrant, the gear and
flap indicators), then checks in screenshots and in what the bench prints:
hovering the gear lever outlines its region and reports its help id and cursor,
and moving onto the side panel's controls clears both; a click on it raises the
gear (the G goes dark); dragging the left power lever moves its knob to where the
handler's value puts it and the status follows the pointer; a value typed into
the side panel (Ctrl+A selecting what the box held) moves the lever again;
Escape closes the window (the time it took is printed, not asserted).

The screen is a laptop's, 1366 x 768: a panel of the built-in panel's size opens
at full size with the whole window on the screen, and a panel too large for it is
shown smaller, the window still on the screen and the pointer read at that scale.

Then a panel with a gauge whose module kills its worker in every update: the
bench prints its line, its place shows a plate under the reason while the window
goes on, R loads it again in a fresh worker (where it dies again), and the bench
exits 2 with the line.

Then a rebuilt module: a panel whose first gauge is a file in a folder of the
test's own. Another module copied over that file is loaded by the window itself,
code and bitmaps (the flap indicator's F gives way to the gear indicator's G, the
variables kept); a file that is no module leaves a plate with the reason while the
other gauge goes on; R, pressed while the value box has the focus, loads it again
(and types nothing there); the first module copied back comes back. The time from
each copy to the new drawing is printed, not asserted.
"""
import argparse
import os
import queue
import shutil
import struct
import subprocess
import sys
import threading
import time

from PIL import Image

import xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, '..', 'scripts', 'wine-run')

# The small scenario's placement of the gauges (tests/scenarios/small.panel).
QUADRANT = (8, 8)
OBRISK = (350, 12, 2)
GEAR_LEVER_ZONE = (248, 68, 52, 75)     # region 20 of the quadrant
LEFT_LEVER = (66, 170)                   # the knob's position at value 0
KNOB_TRAVEL = -110 / 16384               # rows per unit of token 0x80
G_GREEN = (0, 129, 0)
OUTLINE = (255, 210, 0)
DEAD_PLATE = (0x28, 0x1C, 0x1C)
F_GREEN = (0, 128, 0)                    # the flap indicator's F


def fail(message):
    print('FAIL: ' + message, flush=True)
    raise SystemExit(1)


def screenshot(display, path=None):
    """The root window, read from xwd's dump (TrueColor, four bytes a pixel)."""
    data = subprocess.run(['xwd', '-root', '-silent', '-display', display], check=True,
                          capture_output=True).stdout
    header = struct.unpack('>25I', data[:100])
    header_size, width, height = header[0], header[4], header[5]
    bits_per_pixel, bytes_per_line, colours = header[11], header[12], header[19]
    # A depth-24 screen keeps a pixel in three or four bytes (the X server says
    # which), blue first when the byte order is LSBFirst.
    if bits_per_pixel not in (24, 32) or bytes_per_line < width * bits_per_pixel // 8:
        fail(f'xwd gave {bits_per_pixel} bits a pixel, {bytes_per_line} bytes a line')
    start = header_size + colours * 12
    raw = data[start:start + bytes_per_line * height]
    lsb_first = header[7] == 0
    if bits_per_pixel == 32:
        image = Image.frombuffer('RGBX', (width, height), raw, 'raw', 'BGRX' if lsb_first else 'XRGB',
                                 bytes_per_line, 1).convert('RGB')
    else:
        image = Image.frombuffer('RGB', (width, height), raw, 'raw', 'BGR' if lsb_first else 'RGB', bytes_per_line, 1)
    if path:
        image.save(path)
    return image


class Bench:
    def __init__(self, panelhost, scenario, display, prefix):
        # A Wine session of its own: the shared test session was booted without a
        # display, and a window needs a session whose desktop has one.
        env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix)
        # Unix paths start with '/', which the Windows command line reads as an option.
        self.process = subprocess.Popen([WINE_RUN, panelhost, 'bench', 'Z:' + os.path.abspath(scenario)],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip('\n'))
        self.lines.put(None)

    def expect(self, part, timeout):
        """The first new output line containing `part`."""
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.lines.get(timeout=max(0.1, end - time.time()))
            except queue.Empty:
                break
            if line is None:
                fail(f'the bench ended while waiting for "{part}"; it printed:\n' + '\n'.join(self.seen))
            self.seen.append(line)
            if part in line:
                return line
        fail(f'no "{part}" within {timeout} s; the bench printed:\n' + '\n'.join(self.seen))


def xdotool(display, *args):
    subprocess.run(['xdotool', *map(str, args)], check=True, env=dict(os.environ, DISPLAY=display))


def wait_for(what, test, timeout, display, out, name):
    end = time.time() + timeout
    while True:
        image = screenshot(display)
        if test(image):
            image.save(os.path.join(out, name + '.png'))
            return image
        if time.time() > end:
            image.save(os.path.join(out, name + '.png'))
            fail(f'{what} not seen within {timeout} s (screenshot {name}.png)')
        time.sleep(0.5)


SCREEN = (1366, 768)


def fits_the_screen(args, display, prefix):
    """The window fits the screen; a panel too large is shown smaller."""
    for name, panel, scaled in (('laptop-default', 'panel 900 410', False),
                                ('laptop-large', 'panel 1700 900', True)):
        scenario = os.path.join(args.out, name + '.panel')
        with open(scenario, 'w') as f:
            f.write(f'{panel}\ngauge gantrel 10 10 scale 2\n')
        bench = Bench(args.panelhost, scenario, display, prefix)
        try:
            line = bench.expect('bench: panel at screen', 900)
            ox, oy = map(int, line.split('screen ')[1].split(',')[:2])
            line = bench.expect('bench: window ', 60)
            window = line.split('window ')[1].split(' in the')[0]
            (left, top), (right, bottom) = (map(int, corner.split(',')) for corner in window.split(' to '))
            scale = float(line.rsplit('scale ', 1)[1])
            if left < 0 or top < 0 or right > SCREEN[0] or bottom > SCREEN[1]:
                fail(f'{panel}: the window ({window}) does not fit the {SCREEN[0]} x {SCREEN[1]} screen')
            if (scale < 1) != scaled:
                fail(f'{panel}: shown at scale {scale}')
            # The pointer over the gauge where the window shows it: 40 panel pixels in.
            xdotool(display, 'mousemove', ox + int(50 * scale), oy + int(50 * scale))
            bench.expect('hover gantrel', 60)
            screenshot(display, os.path.join(args.out, f'8-{name}.png'))
            # Focus on the panel (a press on its sheet, where no gauge is), then Escape.
            xdotool(display, 'mousemove', ox + int(600 * scale), oy + int(300 * scale))
            xdotool(display, 'click', 1)
            xdotool(display, 'key', 'Escape')
            bench.expect('bench: closed', 60)
            code = bench.process.wait(timeout=60)
            if code != 0:
                fail(f'{panel}: the bench exited with {code}')
        finally:
            if bench.process.poll() is None:
                bench.process.kill()


def dying_gauge(args, display, prefix):
    """A gauge that dies goes dark alone under its reason; R loads it again."""
    scenario = os.path.join(args.out, 'dying.panel')
    module = os.path.relpath(os.path.abspath(args.dying), os.path.abspath(args.out)).replace(os.sep, '/')
    with open(scenario, 'w') as f:
        f.write(f'panel 300 120\ngauge {module} 10 10\ngauge gantrel 250 10\n')
    bench = Bench(args.panelhost, scenario, display, prefix)
    try:
        # It dies in the first update, before the window opens.
        reason = 'exitprocess.gau: the module exited the process with code 7 in value callback of element #1 (needle)'
        line = bench.expect('dead ', 900)
        if reason not in line:
            fail('the dead gauge\'s line: ' + line)
        line = bench.expect('bench: panel at screen', 120)
        ox, oy = map(int, line.split('screen ')[1].split(',')[:2])

        def plate(image):
            return sum(image.getpixel((ox + x, oy + y)) == DEAD_PLATE for y in range(10, 70) for x in range(10, 230))

        wait_for('the dead gauge\'s plate', lambda image: plate(image) > 220 * 60 * 3 // 4, 60, display, args.out,
                 '7-dead')
        # Focus on the panel (a press on its sheet, where no gauge is), then R: the
        # first dead gauge is loaded again, in a fresh worker, and dies again.
        xdotool(display, 'mousemove', ox + 150, oy + 100)
        xdotool(display, 'click', 1)
        xdotool(display, 'key', 'r')
        bench.expect('reload exitprocess', 60)
        bench.expect('dead ', 120)
        xdotool(display, 'key', 'Escape')
        bench.expect('bench: closed', 60)
        code = bench.process.wait(timeout=60)
        bench.expect(reason, 10)
        if code != 2:
            fail(f'the bench exited with {code} after a gauge died, not 2')
    finally:
        if bench.process.poll() is None:
            bench.process.kill()


def rebuilt_gauge(args, display, prefix):
    """A module file rebuilt under an open window is loaded again by itself."""
    folder = os.path.join(args.out, 'rebuilt')
    os.makedirs(folder, exist_ok=True)
    swap = os.path.join(folder, 'swap.gau')
    gantrel, obrisk = (os.path.join(args.modules, name + '.gau') for name in ('gantrel', 'obrisk'))
    shutil.copyfile(gantrel, swap)
    scenario = os.path.join(folder, 'rebuilt.panel')
    with open(scenario, 'w') as f:
        f.write('panel 300 120\ngauge swap.gau 10 10 scale 2\ngauge obrisk 250 10\nset 0x149 16384\nset 0x14B 16383\n')
    bench = Bench(args.panelhost, scenario, display, prefix)
    try:
        line = bench.expect('bench: panel at screen', 900)
        ox, oy = map(int, line.split('screen ')[1].split(',')[:2])

        def count(image, colour, x0, y0, size):
            return sum(image.getpixel((ox + x0 + x, oy + y0 + y)) == colour for y in range(size) for x in range(size))

        def swapped(colour):
            return lambda image: count(image, colour, 10, 10, 60) > 100

        wait_for('the F of the flap indicator', swapped(F_GREEN), 120, display, args.out, '8-flaps')

        def copy_and_see(source, name, colour, shot):
            start = time.time()
            shutil.copyfile(source, swap)
            line = bench.expect('rebuilt ', 30)
            if not line.endswith('/swap.gau'):
                fail('the rebuilt module named: ' + line)
            bench.expect('loaded ' + name, 120)
            wait_for(name + ' drawn after its module was copied over the file', swapped(colour), 60, display,
                     args.out, shot)
            print(f'{name} copied over the module: drawn again after {time.time() - start:.2f} s', flush=True)

        # Another module over the file: its code (the gauge is obrisk now, reading
        # 0x14B as set) and its bitmaps (the G).
        copy_and_see(obrisk, 'obrisk', G_GREEN, '9-rebuilt')

        # A file that is no module: the gauge's plate and the reason; the other
        # gauge goes on.
        with open(swap, 'wb') as f:
            f.write(b'not a module at all' * 10)
        line = bench.expect('dead ', 60)
        if 'swap.gau: ' not in line:
            fail('the line of the module that cannot be used: ' + line)
        wait_for('the plate of the module that cannot be used',
                 lambda image: count(image, DEAD_PLATE, 10, 10, 60) > 60 * 60 // 2 and
                 count(image, G_GREEN, 250, 10, 30) > 50, 60, display, args.out, '10-not-a-module')

        # R with the focus in the value box (a token chosen puts it there): the
        # first dead gauge is loaded again, and the box still holds the token's
        # value (Enter sets it), no "r".
        xdotool(display, 'mousemove', ox + 310 + 40, oy + 26 + 7)
        xdotool(display, 'click', 1)
        time.sleep(1)
        xdotool(display, 'key', 'r')
        bench.expect('reload obrisk', 60)
        bench.expect('dead ', 120)
        xdotool(display, 'key', 'Return')
        bench.expect('set 0x', 60)

        # The first module back: the F again.
        copy_and_see(gantrel, 'gantrel', F_GREEN, '11-back')
        xdotool(display, 'key', 'Escape')
        bench.expect('bench: closed', 60)
        code = bench.process.wait(timeout=60)
        if code != 2:
            fail(f'the bench exited with {code} after a module could not be used, not 2')
    finally:
        if bench.process.poll() is None:
            bench.process.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--panelhost', required=True)
    parser.add_argument('--scenario', required=True)
    parser.add_argument('--knob', required=True, help="the quadrant's 0x2000 bitmap (left power-lever knob)")
    parser.add_argument('--out', required=True, help='folder for the screenshots')
    parser.add_argument('--dying', required=True, help='a module that kills its worker in every update')
    parser.add_argument('--modules', required=True, help='the built modules folder (gantrel.gau, obrisk.gau)')
    args = parser.parse_args()
    for tool in ('Xvfb', 'xwd', 'xdotool'):
        if not shutil.which(tool):
            fail(f'{tool} is missing: run scripts/setup')
    os.makedirs(args.out, exist_ok=True)
    knob = Image.open(args.knob).convert('RGB')
    knob_pixels = [(x, y, knob.getpixel((x, y))) for y in range(knob.height) for x in range(knob.width)
                   if knob.getpixel((x, y)) != (0, 0, 0)]

    try:
        xvfb_process, display = xvfb.start(*SCREEN)
    except RuntimeError as e:
        fail(str(e))
    prefix = os.path.join(os.path.abspath(args.out), 'wineprefix')
    bench = None
    try:
        bench = Bench(args.panelhost, args.scenario, display, prefix)
        line = bench.expect('bench: panel at screen', 900)
        ox, oy = map(int, line.split('screen ')[1].split(',')[:2])

        def panel_point(x, y):
            return ox + x, oy + y

        def quadrant_point(x, y):
            return panel_point(QUADRANT[0] + x, QUADRANT[1] + y)

        def g_pixels(image):
            x0, y0, scale = OBRISK
            return sum(image.getpixel(panel_point(x0 + x, y0 + y)) == G_GREEN
                       for y in range(30 * scale) for x in range(30 * scale))

        def knob_match(image, value):
            top = QUADRANT[1] + int(LEFT_LEVER[1] + KNOB_TRAVEL * value + 0.5)
            left = QUADRANT[0] + LEFT_LEVER[0]
            same = sum(image.getpixel(panel_point(left + x, top + y)) == colour for x, y, colour in knob_pixels)
            return same / len(knob_pixels)

        wait_for('the lit G of the gear indicator', lambda image: g_pixels(image) > 100, 120, display, args.out,
                 '1-start')

        # Hover: the gear lever's zone is outlined and its help id and cursor reported.
        gx, gy, gw, gh = GEAR_LEVER_ZONE
        xdotool(display, 'mousemove', *quadrant_point(gx + gw // 2, gy + gh // 2))
        bench.expect('hover mardusk help 0xAB30 region #20 cursor 5', 60)
        edge_x = quadrant_point(gx, 0)[0]
        wait_for('the outline of the hovered gear lever zone',
                 lambda image: sum(image.getpixel((edge_x, quadrant_point(0, gy + y)[1])) == OUTLINE
                                   for y in range(gh)) == gh, 60, display, args.out, '2-hover')

        # Onto the side panel's token list (a child window): nothing is hovered and
        # the outline goes, then back to the lever.
        side_x = 420 + 10
        xdotool(display, 'mousemove', *panel_point(side_x + 40, 60))
        bench.expect('hover nothing', 60)
        wait_for('no outline once the pointer left the panel',
                 lambda image: sum(image.getpixel((edge_x, quadrant_point(0, gy + y)[1])) == OUTLINE
                                   for y in range(gh)) == 0, 60, display, args.out, '2-left')
        xdotool(display, 'mousemove', *quadrant_point(gx + gw // 2, gy + gh // 2))
        bench.expect('hover mardusk help 0xAB30 region #20 cursor 5', 60)

        # Click: the host posts 0x10022, the model raises the gear, the G goes dark.
        xdotool(display, 'click', 1)
        bench.expect('mardusk  0x10022 0  -> 0x014B=0, 0x014C=0, 0x014D=0, 0x014E=0  (region 20 (event))', 60)
        wait_for('the gear indicator dark after the gear went up', lambda image: g_pixels(image) == 0, 60, display,
                 args.out, '3-gear-up')

        # Drag the left power lever from near idle up to row 70 of the face: the
        # handler posts 0x1011C with the value for y = 70 (12014 on a 329-row face).
        xdotool(display, 'mousemove', *quadrant_point(100, 250))
        xdotool(display, 'mousedown', 1)
        bench.expect('0x1011C', 60)
        for y in (200, 150, 100, 70):
            xdotool(display, 'mousemove', *quadrant_point(100, y))
            time.sleep(0.3)
        bench.expect('drag mardusk (100, 70)   dragging region #3', 60)
        xdotool(display, 'mouseup', 1)
        bench.expect('0x1011C 12014  -> 0x0080=12014  (handler of region 3)', 60)
        xdotool(display, "mousemove", ox + 425, oy + 100)  # off the panel: no outline over the knob
        wait_for('the left knob where 12014 puts it', lambda image: knob_match(image, 12014) > 0.99, 60, display,
                 args.out, '4-lever-dragged')

        # The side panel: the first row is token 0x80; a typed value moves the lever.
        xdotool(display, 'mousemove', *panel_point(side_x + 40, 26 + 7))
        xdotool(display, 'click', 1)
        time.sleep(1)
        # Click into the value box (the caret there, nothing selected), then Ctrl+A:
        # the typed value replaces the whole text. The box lies under the token
        # list: at y 163 for this 345-row panel.
        xdotool(display, 'mousemove', *panel_point(side_x + 100, 163 + 11))
        xdotool(display, 'click', 1)
        time.sleep(1)
        xdotool(display, 'key', 'ctrl+a')
        xdotool(display, 'type', '16384')
        xdotool(display, 'key', 'Return')
        bench.expect('set 0x0080 16384', 60)
        wait_for('the left knob at the top of its travel', lambda image: knob_match(image, 16384) > 0.99, 60,
                 display, args.out, '5-lever-typed')

        start = time.time()
        xdotool(display, 'key', 'Escape')
        bench.expect('bench: closed', 60)
        closed = time.time() - start
        code = bench.process.wait(timeout=60)
        print(f'Escape: window closed after {closed:.2f} s, process ended after {time.time() - start:.2f} s',
              flush=True)
        if code != 0:
            fail(f'the bench exited with {code}')
        wait_for('the window gone', lambda image: knob_match(image, 16384) < 0.5, 10, display, args.out, '6-closed')
        fits_the_screen(args, display, prefix)
        dying_gauge(args, display, prefix)
        rebuilt_gauge(args, display, prefix)
        print('bench window: hover, click, drag, typed value, close, the window on a laptop screen, a dying gauge '
              'and a rebuilt one all behaved: 1 passed, 0 failed')
    finally:
        if bench and bench.process.poll() is None:
            bench.process.kill()
        # End the test's own Wine session before its display goes.
        subprocess.run(['wineserver', '-k'], env=dict(os.environ, WINEPREFIX=prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        xvfb.stop(xvfb_process)


if __name__ == '__main__':
    main()
