#!/usr/bin/env python3
"""The ./panelhost wrapper never waits for ever after a Ctrl-C.

The wrapper is copied beside a stand-in for Wine and the program (scripts/wine-run
replaced by a shell loop that never ends), so the program's side can misbehave at
will: one that says it has the interrupt (creates the note file) and then stays
wedged, and one that never says so and shrugs every SIGINT off. Each gets one
SIGINT to the wrapper's process group, as a terminal sends it; the wrapper must
kill it once the stop bound has passed, not before (15 s for a program that has
the interrupt, which has 10 s of its own to stop; 8 s for one that never says it
has it), exit 130, and say on one line that the run was interrupted (the killed
program could not).
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, '..', 'panelhost')
STOP_BOUND = 15.0
UNANSWERED_BOUND = 8.0

STAND_IN = '''#!/usr/bin/env python3
# Stands in for Wine running the program: it never ends by itself. (Python, not
# sh: the wrapper starts it in the background, with SIGINT ignored, which a
# shell's trap cannot take back and Wine, like this, does.)
import os
import signal
import time

note = os.environ['PANELHOST_INTERRUPT_NOTE'][len('Z:'):]


def on_interrupt(*_):
    if os.environ.get('ACKNOWLEDGE'):
        open(note, 'w').close()


signal.signal(signal.SIGINT, on_interrupt)
print(os.getpid(), flush=True)
while True:
    time.sleep(0.2)
'''


def running(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except (OSError, IndexError):
        return False


def trial(folder, name, acknowledge, problems):
    env = dict(os.environ, WINEPREFIX=os.path.join(folder, 'no-prefix'), PANELHOST_SESSION_IDLE='0')
    if acknowledge:
        env['ACKNOWLEDGE'] = '1'
    process = subprocess.Popen([os.path.join(folder, 'panelhost'), 'check', 'gantrel'], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, start_new_session=True)
    program = int(process.stdout.readline())
    os.killpg(process.pid, signal.SIGINT)
    sent = time.time()
    try:
        code = process.wait(timeout=STOP_BOUND + 30)
    except subprocess.TimeoutExpired:
        problems.append(f'{name}: the wrapper still waits {STOP_BOUND + 30:.0f} s after the Ctrl-C')
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        code = None
    took = time.time() - sent
    if running(program):
        problems.append(f'{name}: the program still runs after the wrapper ended')
        os.kill(program, signal.SIGKILL)
    if code is not None and code != 130:
        problems.append(f'{name}: exit {code}, not 130')
    bound = STOP_BOUND if acknowledge else UNANSWERED_BOUND
    if code is not None and took < bound - 1:
        problems.append(f'{name}: killed {took:.1f} s after the Ctrl-C, before the {bound:.0f} s bound')
    if code is not None and took > bound + 5:
        problems.append(f'{name}: killed {took:.1f} s after the Ctrl-C, well after the {bound:.0f} s bound')
    lines = process.stderr.read().decode(errors='replace').splitlines()
    if lines != ['panelhost: interrupted']:
        problems.append(f'{name}: stderr {lines!r}, not the one line "panelhost: interrupted"')
    print(f'{name}: exit {code} {took:.1f} s after the Ctrl-C')


def main():
    folder = tempfile.mkdtemp(prefix='panelhost-wrapper-')
    try:
        os.makedirs(os.path.join(folder, 'build', 'host'))
        os.makedirs(os.path.join(folder, 'scripts'))
        shutil.copy(WRAPPER, os.path.join(folder, 'panelhost'))
        os.chmod(os.path.join(folder, 'panelhost'), 0o755)
        program = os.path.join(folder, 'build', 'host', 'panelhost.exe')
        with open(program, 'w'):
            pass
        os.chmod(program, 0o755)
        stand_in = os.path.join(folder, 'scripts', 'wine-run')
        with open(stand_in, 'w') as f:
            f.write(STAND_IN)
        os.chmod(stand_in, 0o755)
        problems = []
        cases = [('has the Ctrl-C, then wedged', True), ('never has the Ctrl-C', False)]
        def run(name, acknowledge):
            try:
                trial(folder, name, acknowledge, problems)
            except Exception as error:
                problems.append(f'{name}: {error!r}')
        threads = [threading.Thread(target=run, args=case) for case in cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for p in problems:
        print('FAIL ' + p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
