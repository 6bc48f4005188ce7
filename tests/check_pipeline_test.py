#!/usr/bin/env python3
"""`panelhost check` in a pipeline: the commands of docs/pipeline.md, run over a
folder of test modules in place of build/modules.

The folder holds two modules that fail (broken.gau breaks records and regions;
exitprocess.gau kills its worker), a text file named x.gau and a good module
(calm.gau). The first command checks the folder four at a time and writes the
three report files: exit 2, every module checked and printed in order, the text
file one failed row, the JUnit file read by a real consumer (junitparser) with a
suite per module, a case per check and the failures the report counts, and the
JSON report's schema version, SHA-256s (against hashlib's) and counts. The second
command, over a glob, prints JSON whose module objects the report holds whole.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

from junitparser import Failure, JUnitXml

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..')
MODULES = ['broken.gau', 'calm.gau', 'exitprocess.gau']


def page_commands():
    """The `./panelhost check` lines of the page's sh blocks, as argument lists."""
    with open(os.path.join(ROOT, 'docs', 'pipeline.md'), encoding='utf-8') as f:
        page = f.read()
    commands = []
    for block in re.findall(r'```sh\n(.*?)```', page, re.S):
        for line in block.splitlines():
            if line.startswith('./panelhost '):
                # The page's quoting is a shell's: single quotes around globs.
                words = re.findall(r"'[^']*'|\S+", line)
                commands.append([w.strip("'") for w in words[1:]])
    return commands


def run(panelhost, arguments, folder, out):
    arguments = [a.replace('build/modules', folder) for a in arguments]
    done = subprocess.run([os.path.join(ROOT, 'scripts', 'wine-run'), panelhost] + arguments, cwd=out,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=1800)
    return done.returncode, done.stdout, done.stderr


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_folder_run(code, out, err, folder, outdir, problems):
    shown = [os.path.join(folder, name) for name in sorted(MODULES + ['x.gau'])]
    if code != 2:
        problems.append(f'exit code {code}, expected 2\n{out}{err}')
    # Every module's lines, in the order of the folder's sorted names.
    firsts = []
    for line in out.splitlines():
        words = line.split()
        if len(words) > 1 and words[0] in ('ok', 'warn', 'FAIL') and words[1] not in firsts:
            firsts.append(words[1])
    if firsts != shown:
        problems.append(f'modules printed {firsts}, expected {shown}')
    text_rows = [l for l in out.splitlines() if l.startswith('FAIL ' + shown[-1] + ' ')]
    if len(text_rows) != 1 or '[exports.present] file: a module the host can read: ' not in text_rows[0]:
        problems.append(f'the text file is not one failed row: {text_rows}')
    table = [l.split() for l in out.splitlines() if l.split() and l.split()[0] in shown + ['total']]
    table = [row for row in table if len(row) == 6]
    if [row[0] for row in table] != shown + ['total']:
        problems.append(f'the summary table rows are {[row[0] for row in table]}')

    with open(os.path.join(outdir, 'check-report.json'), encoding='utf-8') as f:
        report = json.load(f)
    if report.get('schemaVersion') != 1 or report.get('tool', {}).get('name') != 'panelhost':
        problems.append(f'report: schema version {report.get("schemaVersion")}, tool {report.get("tool")}')
    modules = {m['module']: m for m in report['modules']}
    if list(modules) != shown:
        problems.append(f'report modules {list(modules)}, expected {shown}')
        return
    for name, module in modules.items():
        if module['sha256'] != sha256(name):
            problems.append(f'{name}: sha256 {module["sha256"]} is not hashlib\'s {sha256(name)}')
        failed = sum(1 for c in module['checks'] if c['status'] == 'fail')
        if module['failed'] != failed or module['checkCount'] != len(module['checks']):
            problems.append(f'{name}: report counts {module["failed"]} failed of {module["checkCount"]}, '
                            f'its results {failed} of {len(module["checks"])}')
    if modules[shown[-1]]['checks'] != [c for c in modules[shown[-1]]['checks'] if c['id'] == 'exports.present']:
        problems.append(f'x.gau: results other than its one row: {modules[shown[-1]]["checks"]}')
    good = modules[os.path.join(folder, 'calm.gau')]
    if good['failed'] != 0 or len(good['checks']) < 20:
        problems.append(f'calm.gau: {good["failed"]} failed of {len(good["checks"])} results')
    dying = modules[os.path.join(folder, 'exitprocess.gau')]
    if not any('exited the process with code 7' in d['cause'] for d in dying['workerDeaths']):
        problems.append(f'exitprocess.gau: no worker death with its cause: {dying["workerDeaths"]}')
    if report['failed'] != sum(m['failed'] for m in modules.values()):
        problems.append('report: the run\'s failed count is not the sum of the modules\'')

    # The JUnit file as a CI reads it.
    xml = JUnitXml.fromfile(os.path.join(outdir, 'check-junit.xml'))
    suites = {suite.name: suite for suite in xml}
    if list(suites) != shown:
        problems.append(f'junit suites {list(suites)}, expected {shown}')
        return
    for name, suite in suites.items():
        ids = modules[name]['checkIds']
        cases = list(suite)
        if [c.name for c in cases] != [i['id'] for i in ids]:
            problems.append(f'{name}: junit cases {[c.name for c in cases]}, report {[i["id"] for i in ids]}')
            continue
        failing = [c.name for c in cases if any(isinstance(r, Failure) for r in c.result)]
        expected = [i['id'] for i in ids if i['outcome'] == 'fail']
        if failing != expected or suite.failures != len(expected) or suite.tests != len(ids):
            problems.append(f'{name}: junit failures {failing} ({suite.failures} of {suite.tests}), '
                            f'report {expected} of {len(ids)}')
        for case in cases:
            for result in case.result:
                if isinstance(result, Failure):
                    if not result.message.startswith('FAIL ' + name + ' [' + case.name + '] '):
                        problems.append(f'{name} {case.name}: failure message {result.message!r}')
                    if f'repeat: panelhost check {name} --only {case.name}' not in (result.text or ''):
                        problems.append(f'{name} {case.name}: no repeat command in {result.text!r}')
    if sum(1 for s in suites.values() if s.failures) != 3:
        problems.append('junit: expected failures in broken, exitprocess and x.gau alone')

    with open(os.path.join(outdir, 'check-summary.md'), encoding='utf-8') as f:
        summary = f.read()
    for name in shown:
        if f'| {name} | {len(modules[name]["checks"])} | {modules[name]["failed"]} |' not in summary:
            problems.append(f'summary: no row for {name}:\n{summary}')
    if '### Failures' not in summary or 'repeat: panelhost check ' not in summary:
        problems.append('summary: the failures and their repeat commands are missing')


def check_glob_run(code, out, err, outdir, problems):
    if code != 2:
        problems.append(f'glob run: exit code {code}, expected 2\n{err}')
        return
    printed = json.loads(out)
    with open(os.path.join(outdir, 'check-records.json'), encoding='utf-8') as f:
        report = json.load(f)
    if len(printed['modules']) != len(MODULES) + 1:
        problems.append(f'glob run: {len(printed["modules"])} modules')
    for mine, theirs in zip(printed['modules'], report['modules']):
        for key, value in mine.items():
            if key == 'checks':
                # Each result: what --json prints of it, and more.
                for a, b in zip(value, theirs['checks']):
                    if any(b.get(k) != v for k, v in a.items()):
                        problems.append(f'{mine["module"]}: report result {b} lacks {a}')
            elif theirs.get(key) != value:
                problems.append(f'{mine["module"]}: report {key} {theirs.get(key)!r}, --json {value!r}')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--panelhost', required=True)
    parser.add_argument('--tests', required=True, help='the folder of the built test modules')
    parser.add_argument('--out', required=True, help='a folder for the run (emptied first)')
    args = parser.parse_args()
    args.out, args.panelhost = os.path.abspath(args.out), os.path.abspath(args.panelhost)
    shutil.rmtree(args.out, ignore_errors=True)
    folder = os.path.join(os.path.abspath(args.out), 'modules')
    os.makedirs(folder)
    for name in MODULES:
        shutil.copy(os.path.join(args.tests, name), folder)
    with open(os.path.join(folder, 'x.gau'), 'w') as f:
        f.write('this is a text file, not a module\n')

    commands = page_commands()
    problems = []
    if len(commands) != 2:
        problems.append(f'docs/pipeline.md: {len(commands)} panelhost commands, expected 2')
    else:
        code, out, err = run(args.panelhost, commands[0], folder, args.out)
        check_folder_run(code, out, err, folder, args.out, problems)
        code, out, err = run(args.panelhost, commands[1], folder, args.out)
        check_glob_run(code, out, err, args.out, problems)
    for problem in problems:
        print(problem)
    if not problems:
        print('check over a folder: every module checked in order, the text file a failed row, and the JUnit, '
              'JSON and Markdown files agree')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
