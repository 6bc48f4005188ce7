#!/usr/bin/env python3
"""The Windows package as a new user meets it: unzipped into a folder of its own,
run in a fresh Wine prefix made from the machine's template, with no build tree on
any path the program sees (not the working folder, not PATH, not the prefix).
Modules are given by bare name, so they must be found in the package's modules/
beside its bin/, and `panel` must find the built-in panel beside the program.

The commands share one Wine session, started and stopped here, and run side by
side. Each must exit 0 and do what it says: info and check of gantrel, a PNG of
torvane and of the built-in panel, bench --measure, play of the approach beside
the program, and --version naming the package's version and a commit. The
README.txt and the timeline grammar (scenario-files.txt) are there as Windows
editors read text.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import zipfile

TEMPLATE = '/var/cache/twinpanel/wineprefix'
PNG_START = b'\x89PNG\r\n\x1a\n'
PNG_END = b'IEND\xaeB`\x82'


def png_size(path):
    """Width and height of a whole PNG file, or None."""
    try:
        with open(path, 'rb') as f:
            data = f.read()
    except OSError:
        return None
    if not data.startswith(PNG_START) or not data.endswith(PNG_END) or data[12:16] != b'IHDR':
        return None
    return int.from_bytes(data[16:20], 'big'), int.from_bytes(data[20:24], 'big')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--zip', required=True, help='the package (build/panelhost-<version>-win32.zip)')
    parser.add_argument('--version', required=True, help='the version the package must report')
    parser.add_argument('--avoid', nargs='+', required=True, help='folders no path the program sees may lie in')
    args = parser.parse_args()
    avoid = [os.path.realpath(a) for a in args.avoid]

    def inside_avoided(path):
        real = os.path.realpath(path)
        return any(real == a or real.startswith(a + os.sep) for a in avoid)

    work = tempfile.mkdtemp(prefix='panelhost-package-')
    if inside_avoided(work):
        sys.exit(f'the temporary folder {work} lies in a build tree; set TMPDIR elsewhere')
    prefix = os.path.join(work, 'wineprefix')
    env = {key: value for key, value in os.environ.items() if key not in ('DISPLAY', 'WINEPREFIX')}
    env['PATH'] = os.pathsep.join(p for p in env.get('PATH', '').split(os.pathsep) if p and not inside_avoided(p))
    env.update(WINEPREFIX=prefix, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe=')
    problems = []
    try:
        with zipfile.ZipFile(args.zip) as z:
            z.extractall(os.path.join(work, 'unzipped'))
        tops = os.listdir(os.path.join(work, 'unzipped'))
        if tops != [f'panelhost-{args.version}-win32']:
            problems.append(f'the zip holds {tops}, not one folder panelhost-{args.version}-win32')
        package = os.path.join(work, 'unzipped', tops[0])
        with open(os.path.join(package, 'README.txt'), 'rb') as f:
            readme = f.read()
        if b'\n' in readme.replace(b'\r\n', b'') or args.version.encode() not in readme:
            problems.append('README.txt does not have CRLF line ends throughout, or does not name the version')
        # The timeline grammar that play --help points to, as a Windows user opens it.
        grammar_path = os.path.join(package, 'scenario-files.txt')
        grammar = open(grammar_path, 'rb').read() if os.path.exists(grammar_path) else b''
        if b'\n' in grammar.replace(b'\r\n', b'') or b'\r\nat 8 expect gantrel #1 image 1' not in grammar:
            problems.append('scenario-files.txt is missing, does not have CRLF line ends throughout, '
                            'or does not hold the timeline grammar')
        run_in = os.path.join(work, 'user')
        os.makedirs(run_in)
        shutil.copytree(TEMPLATE, prefix, symlinks=True)

        program = os.path.join(package, 'bin', 'panelhost.exe')
        subprocess.run(['wineserver', '-p'], env=env, check=True)
        try:
            # Boot the session once, its output detached (its system processes keep it).
            subprocess.run(['wine', 'cmd', '/c', 'exit'], env=env, cwd=run_in, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            results = {}

            def run(key, arguments):
                try:
                    done = subprocess.run(['wine', program, *arguments], env=env, cwd=run_in,
                                          stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
                    results[key] = (done.returncode, done.stdout.decode(errors='replace'),
                                    done.stderr.decode(errors='replace'))
                except subprocess.TimeoutExpired:
                    results[key] = (None, '', 'still running after 600 s')

            commands = {
                'version': ['--version'],
                'info': ['info', 'gantrel'],
                'check': ['check', 'gantrel'],
                'render': ['render', 'torvane', '-o', 't.png'],
                'panel': ['panel', '-o', 'p.png'],
                'measure': ['bench', '--measure'],
                'play': ['play', os.path.relpath(os.path.join(package, 'bin', 'approach.panel'), run_in),
                         '--fps', '2'],
            }
            threads = [threading.Thread(target=run, args=item) for item in commands.items()]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        finally:
            subprocess.run(['wineserver', '-k'], env=env)
            subprocess.run(['wineserver', '-w'], env=env)

        def expect(key, what, holds):
            code, out, err = results[key]
            if code != 0 or not holds(out):
                problems.append(f'{" ".join(commands[key])}: exit {code}, expected {what}\n'
                                f'    stdout: {out.strip()[-600:]}\n    stderr: {err.strip()[-600:]}')

        expect('version', f'"panelhost {args.version} (commit ...)"',
               lambda out: re.fullmatch(rf'panelhost {re.escape(args.version)} \(commit [^\s()]+\)\n', out))
        expect('info', 'the module found by name in the package\'s modules/',
               lambda out: os.path.join(package, 'modules', 'gantrel.gau') in out)
        expect('check', 'gantrel checked and nothing failed',
               lambda out: 'checked 1 module(s)' in out and 'FAIL' not in out)
        torvane = png_size(os.path.join(run_in, 't.png'))
        expect('render', 'a whole PNG t.png in the working folder', lambda out: torvane is not None)
        panel = png_size(os.path.join(run_in, 'p.png'))
        expect('panel', 'a whole PNG p.png of the built-in panel, larger than one gauge',
               lambda out: panel is not None and torvane is not None and panel[0] > torvane[0])
        expect('measure', 'the time per frame', lambda out: 'frame' in out)
        expect('play', 'the approach shipped beside the program played, every expectation met',
               lambda out: ' met, 0 failed' in out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print('FAIL ' + p)
    if not problems:
        print(f'ok   the package ran {len(commands)} commands in a fresh prefix')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
