#!/usr/bin/env python3
"""`panelhost play SCENARIO -o FILE.png` end to end, read by a real decoder (Pillow).

The approach scenario at a low frame rate: the file is an animated PNG of the
panel that loops forever, with one frame per time step of the timeline (its
length times the frame rate, and the frame at 0) each shown for one step, and
the time stamp in the top-left corner differs between the first frame and a
later one.
`--gauge` animates one gauge at its size; `--frames` writes one still sheet.
The three runs go side by side.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

from PIL import Image, ImageChops

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..')
FPS = 2


def start(panelhost, args):
    return subprocess.Popen([os.path.join(ROOT, 'scripts', 'wine-run'), panelhost, 'play'] + args,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(process, what, problems):
    out, err = process.communicate(timeout=600)
    if process.returncode != 0:
        problems.append(f'{what}: exit code {process.returncode}\n{out}{err}')
        return None
    return out


def check_animation(path, report, size, problems):
    steps = round(report['length'] * FPS)
    with Image.open(path) as animation:
        if not getattr(animation, 'is_animated', False):
            problems.append(f'{path}: not an animated PNG')
            return
        if animation.size != size:
            problems.append(f'{path}: {animation.size[0]} x {animation.size[1]}, expected {size[0]} x {size[1]}')
        if animation.info.get('loop') != 0:
            problems.append(f'{path}: loop {animation.info.get("loop")}, expected 0 (forever)')
        # The time stamp changes at every step of 0.5 s, so no two frames merge.
        if animation.n_frames != steps + 1 or report['frames'] != steps + 1:
            problems.append(f'{path}: {animation.n_frames} frames ({report["frames"]} played), expected '
                            f'{steps + 1} for {report["length"]} s at {FPS} fps')
        durations = []
        for index in range(animation.n_frames):
            animation.seek(index)
            durations.append(animation.info.get('duration'))
            if index == 0:
                first = animation.convert('RGB')
            if index == 20:
                later = animation.convert('RGB')
        wrong = [(i, d) for i, d in enumerate(durations) if d is None or abs(d - 1000 / FPS) > 0.01]
        if wrong:
            problems.append(f'{path}: frames shown for other than {1000 / FPS} ms: {wrong[:5]}')
        if animation.n_frames > 20:
            corner = (0, 0, 40, 20)
            if ImageChops.difference(first.crop(corner), later.crop(corner)).getbbox() is None:
                problems.append(f'{path}: the time stamp at 0.0 s and at 10.0 s look the same')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--panelhost', required=True)
    parser.add_argument('--out', required=True, help='a folder for the pictures (emptied first)')
    args = parser.parse_args()
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    scenario = os.path.join(ROOT, 'panels', 'approach.panel')
    panel = os.path.join(args.out, 'approach.png')
    gauge = os.path.join(args.out, 'torvane.png')
    sheet = os.path.join(args.out, 'sheet.png')
    runs = {
        'panel': start(args.panelhost, [scenario, '-o', panel, '--fps', str(FPS), '--json']),
        'gauge': start(args.panelhost, [scenario, '-o', gauge, '--fps', str(FPS), '--json', '--gauge', 'torvane']),
        'sheet': start(args.panelhost, [scenario, '-o', sheet, '--fps', str(FPS), '--frames', '0,1.5,30']),
    }
    problems = []
    outputs = {name: finish(process, name, problems) for name, process in runs.items()}
    if outputs['panel'] is not None:
        check_animation(panel, json.loads(outputs['panel']), (900, 410), problems)
    if outputs['gauge'] is not None:
        # torvane's 125-pixel background at the approach panel's scale of 1.8.
        check_animation(gauge, json.loads(outputs['gauge']), (225, 225), problems)
    if outputs['sheet'] is not None:
        with Image.open(sheet) as picture:
            if getattr(picture, 'is_animated', False):
                problems.append(f'{sheet}: animated, expected one still picture')
            # Three frames: two columns, two rows of the 900 x 410 panel.
            if not (2 * 900 < picture.width < 3 * 900 and 2 * 410 < picture.height < 3 * 410):
                problems.append(f'{sheet}: {picture.width} x {picture.height} is no two-by-two grid of the panel')
    for problem in problems:
        print(problem)
    if not problems:
        print('play writes the animation, one gauge\'s animation and the sheet of frames')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
