#!/usr/bin/env python3
"""Ctrl-C at any moment, through the ./panelhost wrapper as a user presses it.

Each trial starts a command in a process group of its own and sends SIGINT to the
whole group, as a terminal does, at a moment from the first instants (while Wine
starts, before the program's console handler exists) to late in the run (once the
command has printed). Every trial must end with exit code 130 (0 only when the
command had finished before the signal and its output is whole) within a bound,
leave no process of its own behind (found by a marker in the environment, which
Wine hands on to every worker), and leave no output file half-written nor a
temporary one beside it. check of several modules cut short names no module as
failed for the interrupt; render, panel and play say so on one line and print no
warning computed from a load cut short, and play and panel are interrupted as
their workers start. A second Ctrl-C ends a run at once, and a second one
while workers are starting ends those workers too, within seconds. The trials run side
by side to keep the whole under a minute.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import xvfb
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, '..', 'panelhost')
# Seconds from the last signal to the wrapper's exit: the wrapper kills a program
# still running 30 s after the first Ctrl-C, so a run past this bound hangs; the
# margin is for a loaded or 2-processor machine, with every trial side by side.
EXIT_BOUND = 120.0
PNG_END = b'IEND\xaeB`\x82'
TEMPLATE = '/var/cache/twinpanel/wineprefix'


def processes_with(marker):
    """This run's processes: the wrapper, panelhost.exe and its workers."""
    found = []
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open(f'/proc/{pid}/environ', 'rb') as f:
                if marker in f.read():
                    with open(f'/proc/{pid}/cmdline', 'rb') as c:
                        line = c.read().replace(b'\0', b' ').decode(errors='replace')
                    # Wine's own processes a command starts (a desktop) stay with the session.
                    if 'panelhost' in line:
                        found.append(f'{pid}: {line}')
        except OSError:
            pass
    return found


class Trial:
    def __init__(self, name, args, moments, output=None, after_text=None, env=None, check=None,
                 at_worker_start=False, linger=90.0):
        self.name, self.args, self.moments = name, args, moments
        self.output, self.after_text, self.extra_env, self.check = output, after_text, env or {}, check
        # at_worker_start: the first moment counts from when a worker process of the
        # run appears (it is then still starting). linger: how long the run's
        # processes may take to end after the wrapper exits.
        self.at_worker_start, self.linger = at_worker_start, linger
        self.problems = []

    def run(self):
        marker = 'panelhost-trial-' + uuid.uuid4().hex
        env = dict(os.environ, PANELHOST_TRIAL=marker, **self.extra_env)
        started = time.time()
        process = subprocess.Popen([WRAPPER, *self.args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=env, start_new_session=True)
        text = {'out': b'', 'err': b''}

        def read(stream, key):
            for chunk in iter(lambda: stream.read1(4096), b''):
                text[key] += chunk
        readers = [threading.Thread(target=read, args=(process.stdout, 'out'), daemon=True),
                   threading.Thread(target=read, args=(process.stderr, 'err'), daemon=True)]
        for r in readers:
            r.start()
        sent = None
        for moment in self.moments:
            if self.at_worker_start:
                end = time.time() + 180
                while not any(' worker ' in line for line in processes_with(marker.encode())) \
                        and process.poll() is None and time.time() < end:
                    time.sleep(0.02)
                self.at_worker_start = False
                base = time.time()
            elif self.after_text:
                # Late: the moment counts from when the command printed this.
                end = time.time() + 180
                while self.after_text.encode() not in text['out'] + text['err'] and process.poll() is None \
                        and time.time() < end:
                    time.sleep(0.05)
                self.after_text = None
                base = time.time()
            else:
                base = started if sent is None else sent
            time.sleep(max(0.0, base + moment - time.time()))
            if process.poll() is not None:
                break
            try:
                os.killpg(process.pid, signal.SIGINT)
                sent = time.time()
            except ProcessLookupError:
                break
        try:
            code = process.wait(timeout=600 if sent is None else EXIT_BOUND)
        except subprocess.TimeoutExpired:
            self.problems.append(f'still running {EXIT_BOUND:.0f} s after the signal')
            os.killpg(process.pid, signal.SIGKILL)
            code = process.wait()
        ended = time.time()
        for r in readers:
            r.join(timeout=10)
        self.code, self.out, self.err = code, text['out'].decode(errors='replace'), text['err'].decode(errors='replace')
        self.took = ended - (sent or started)
        when = 'no signal (it had ended)' if sent is None else f'signal at {sent - started:.2f} s'
        self.summary = f'{self.name}: {when}, exit {code} {self.took:.1f} s later'
        finished_whole = code == 0 and self.whole_output()
        # Killed by the signal before the wrapper set its trap: a shell sees 130 too.
        if code == -signal.SIGINT:
            code = 130
        if code != 130 and not finished_whole:
            self.problems.append(f'exit code {code}, not 130 (nor 0 with its output whole)')
        # Every process of the run ends with it; give the session a moment to reap.
        # Ending a process takes seconds under the emulator on a loaded machine:
        # allow for that, and say how long it took.
        while True:
            left = processes_with(marker.encode())
            if not left or time.time() - ended > self.linger:
                break
            time.sleep(0.2)
        lingered = time.time() - ended
        if lingered > 5:
            self.summary += f' (its last process ended {lingered:.0f} s after it)'
        if left:
            self.problems.append(f'processes left {self.linger:.0f} s after the wrapper exited:\n    '
                                 + '\n    '.join(left))
            for line in left:
                try:
                    os.kill(int(line.split(':')[0]), signal.SIGKILL)
                except OSError:
                    pass
        if self.output:
            folder = os.path.dirname(self.output)
            base = os.path.basename(self.output)
            leftovers = [f for f in os.listdir(folder) if f.startswith(base) and f != base]
            if leftovers:
                self.problems.append('temporary files left beside the output: ' + ', '.join(leftovers))
            if os.path.exists(self.output) and not self.whole_output():
                self.problems.append(f'{self.output} is not a whole PNG')
        if self.check:
            self.check(self)

    def whole_output(self):
        if self.output:
            if not os.path.exists(self.output):
                return False
            with open(self.output, 'rb') as f:
                return f.read().endswith(PNG_END)
        return True


def no_false_failure(trial):
    """check of gantrel and obrisk cut short: nothing failed for the interrupt, and
    a module left unchecked is said to be."""
    for line in (trial.out + trial.err).splitlines():
        if line.startswith('FAIL') and 'interrupt' in line:
            trial.problems.append('a module failed for the interrupt: ' + line)
    if 'checked 1 module(s)' in trial.out and 'not checked: obrisk' not in trial.err:
        trial.problems.append('obrisk was not checked, and stderr does not say so: ' + trial.err[-300:])


def one_line(trial):
    """An interrupted run says so on exactly one line, prints no warning computed
    from a load it cut short, and names a picture as written whole only when it
    is."""
    if trial.code != 130:
        return
    lines = trial.err.splitlines()
    said = [line for line in lines if 'interrupted' in line]
    if len(said) != 1 or not said[0].startswith('panelhost: interrupted'):
        trial.problems.append(f'not one "panelhost: interrupted" line: {said!r}')
    warnings = [line for line in lines if 'warning' in line]
    if warnings:
        trial.problems.append(f'warnings after the interrupt: {warnings!r}')
    if said and 'written whole' in said[0] and not trial.whole_output():
        trial.problems.append(f'says "{said[0]}" but the picture is not whole')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--out', required=True, help='folder for the pictures')
    parser.add_argument('--scenario', required=True, help='a small panel for the bench window')
    args = parser.parse_args()
    # Started in the background by a shell without job control, this program has
    # SIGINT ignored, and so would the wrapper, whose trap would then do nothing:
    # the trials get the default action back (a handler is reset to it at exec).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    os.makedirs(args.out, exist_ok=True)
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)

    def png(name):
        return os.path.join(os.path.abspath(args.out), name + '.png')

    trials = [
        # While Wine starts: the program's handler does not exist yet.
        Trial('check, at 0.05 s', ['check', 'gantrel', 'obrisk'], [0.05], check=no_false_failure),
        Trial('render, at 0.3 s', ['render', 'gantrel', '-o', png('render-early')], [0.3],
              output=png('render-early'), check=one_line),
        Trial('render, at 2.3 s', ['render', 'gantrel', '-o', png('render-mid')], [2.3],
              output=png('render-mid'), check=one_line),
        Trial('panel, at 1 s', ['panel', '-o', png('panel-1s')], [1.0], output=png('panel-1s'), check=one_line),
        Trial('fuzz, at 3 s', ['fuzz', 'gantrel', '--seconds', '20', '--seed', '1'], [3.0]),
        # Late: once the command has printed; check of two modules cut short in the first.
        Trial('check, at 6 s', ['check', 'gantrel', 'obrisk'], [6.0], check=no_false_failure),
        Trial('check, near the end', ['check', 'gantrel', 'obrisk'], [0.0], after_text='checked 2 module(s)'),
        Trial('fuzz, once its seed is out', ['fuzz', 'gantrel', '--seconds', '20', '--seed', '1'], [0.5],
              after_text='seed'),
        Trial('render, near the end', ['render', 'gantrel', '--scale', '3', '-o', png('render-late')], [0.0],
              after_text='wrote', output=png('render-late'), check=one_line),
        # In the middle of a timeline being played.
        Trial('play, at 8 s', ['play', os.path.join(HERE, '..', 'panels', 'approach.panel'), '-o', png('play')],
              [8.0], output=png('play'), check=one_line),
        # A second Ctrl-C, 0.3 s after the first, once the worker fuzzes.
        Trial('fuzz, twice', ['fuzz', 'gantrel', '--seconds', '20', '--seed', '1'], [3.0, 0.3],
              after_text='seed'),
        # One Ctrl-C as the workers of play and panel start, and a moment after.
        *(Trial(f'{name}, {delay} s after its worker appears', [*command, '-o', png(f'{name}-start-{n}')],
                [delay], output=png(f'{name}-start-{n}'), at_worker_start=True, linger=20.0, check=one_line)
          for name, command in [('play', ['play', os.path.join(HERE, '..', 'panels', 'approach.panel')]),
                                ('panel', ['panel'])]
          for n, delay in enumerate([0.0, 0.5])),
        # A second Ctrl-C while the panel's workers start (nine, a few at a time):
        # a worker still starting ends with the rest, not once it has started.
        *(Trial(f'panel, twice ({gap} s apart) as its workers start', ['panel', '-o', png(f'panel-twice-{n}')],
                [0.0, gap], output=png(f'panel-twice-{n}'), at_worker_start=True, linger=20.0)
          for n, gap in enumerate([0.1, 0.3])),
    ]
    xvfb_process = None
    prefix = os.path.join(os.path.abspath(args.out), 'wineprefix')
    if shutil.which('Xvfb'):
        xvfb_process, display = xvfb.start(1280, 800)
        scenario = 'Z:' + os.path.abspath(args.scenario)
        # The bench in a session of its own, which the wrapper starts with the
        # display (the shared one was started without): the first trial's
        # Ctrl-C comes while the wrapper boots it.
        shutil.copytree(TEMPLATE, prefix, symlinks=True)
        bench_env = {'DISPLAY': display, 'WINEPREFIX': prefix, 'PANELHOST_SESSION_IDLE': '60'}
        trials += [
            Trial('bench window, at 1 s', ['bench', scenario], [1.0], env=bench_env),
            Trial('bench window, once open', ['bench', scenario], [0.5], after_text='bench: panel at screen',
                  env=bench_env),
        ]
    else:
        print('Xvfb is missing: the bench window trials are left out (run scripts/setup)')
    try:
        threads = [threading.Thread(target=t.run) for t in trials]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        if xvfb_process:
            subprocess.run(['wineserver', '-k'], env=dict(os.environ, WINEPREFIX=prefix))
            xvfb.stop(xvfb_process)
    failed = False
    for t in trials:
        print(('FAIL ' if t.problems else 'ok   ') + t.summary)
        for p in t.problems:
            print('    ' + p)
            failed = True
        if t.problems:
            print('    stderr: ' + t.err.strip()[-500:])
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
