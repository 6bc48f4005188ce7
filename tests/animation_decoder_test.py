#!/usr/bin/env python3
"""The animated PNGs the host writes, read by a real decoder (Pillow).

Runs the animation test program's sample writer, which leaves in --out each
animation (<name>.png), every picture it should show as a plain PNG and the
list of those with their durations in milliseconds (<name>.frames). Each
animation must open as an animated PNG that loops forever, hold exactly the
listed frames with their durations, and show each frame's pixels exactly. Every
chunk's CRC and the one sequence of frame controls and frame data are checked
here as well, apart from what the decoder checks.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, '..', 'scripts', 'wine-run')


def chunk_problems(path):
    """What is wrong with the file's chunks: CRCs, sequence numbers, order."""
    problems = []
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        return [f'{path}: no PNG signature']
    at, sequence, types = 8, 0, []
    while at < len(data):
        if len(data) - at < 12:
            problems.append(f'{path}: a cut chunk at byte {at}')
            break
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack('>I', data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            problems.append(f'{path}: chunk {kind.decode()} at byte {at}: bad CRC')
        if kind in (b'fcTL', b'fdAT'):
            (number,) = struct.unpack('>I', body[:4])
            if number != sequence:
                problems.append(f'{path}: {kind.decode()} at byte {at}: sequence number {number}, expected {sequence}')
            sequence += 1
        types.append(kind)
        at += 12 + length
    if types[:2] != [b'IHDR', b'acTL'] or types[-1:] != [b'IEND']:
        problems.append(f'{path}: chunks {[t.decode() for t in types]} out of order')
    return problems


def check_sample(folder, name):
    problems = []
    path = os.path.join(folder, name + '.png')
    problems += chunk_problems(path)
    with open(os.path.join(folder, name + '.frames')) as f:
        expected = [(line.split()[0], float(line.split()[1])) for line in f if line.strip()]
    with Image.open(path) as animation:
        if animation.format != 'PNG' or (len(expected) > 1 and not getattr(animation, 'is_animated', False)):
            problems.append(f'{path}: not read as an animated PNG ({animation.format})')
        if animation.n_frames != len(expected):
            problems.append(f'{path}: {animation.n_frames} frames, expected {len(expected)}')
        if animation.info.get('loop') != 0:
            problems.append(f'{path}: loop {animation.info.get("loop")}, expected 0 (forever)')
        for index, (picture, duration) in enumerate(expected[:animation.n_frames]):
            animation.seek(index)
            if abs(animation.info.get('duration', -1) - duration) > 0.01:
                problems.append(f'{path}: frame {index} lasts {animation.info.get("duration")} ms, expected {duration}')
            shown = animation.convert('RGB')
            with Image.open(os.path.join(folder, picture)) as plain:
                want = plain.convert('RGB')
            if shown.size != want.size or shown.tobytes() != want.tobytes():
                differing = sum(a != b for a, b in zip(shown.getdata(), want.getdata()))
                problems.append(f'{path}: frame {index} differs from {picture} in {differing} pixels')
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True, help='the animation test program')
    parser.add_argument('--out', required=True, help='a folder for the samples (emptied first)')
    args = parser.parse_args()
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    env = dict(os.environ, ANIMATION_SAMPLES='Z:' + os.path.abspath(args.out))
    run = subprocess.run([WINE_RUN, args.program, '--gtest_filter=AnimationSamples.*'], env=env,
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout + run.stderr)
        print(f'the sample writer exited with {run.returncode}')
        return 1
    problems = []
    for name in ('single', 'needle'):
        problems += check_sample(args.out, name)
    for problem in problems:
        print(problem)
    if not problems:
        print('every sample decodes to its frames and durations')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
