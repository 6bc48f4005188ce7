#!/usr/bin/env python3
"""Packs panelhost for Windows users into one zip, in the layout the program
finds its files in:

    NAME/bin/panelhost.exe and the files it reads from beside itself
    NAME/modules/          the shipped modules and their facts files
    NAME/README.txt        the README template, @VERSION@ filled in, CRLF line ends
    NAME/<page>.txt        each manual page given (--docs), CRLF line ends

Two runs over the same files give the same bytes: the entries are sorted and
carry a fixed time stamp and fixed permissions. The zip is written under a
temporary name and renamed, so an interrupted build never leaves half of one.
"""
import argparse
import os
import sys
import zipfile

STAMP = (1980, 1, 1, 0, 0, 0)  # the earliest time a zip entry can hold


def entry(name, folder=False):
    info = zipfile.ZipInfo(name + ('/' if folder else ''), STAMP)
    info.create_system = 3  # Unix, so the permissions below are read as such
    info.external_attr = ((0o40755 << 16) | 0x10) if folder else (0o100644 << 16)
    info.compress_type = zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED
    return info


def crlf(text):
    """Text as a Windows editor reads it: CRLF line ends, UTF-8."""
    return text.replace('\r\n', '\n').replace('\n', '\r\n').encode('utf-8')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--out', required=True, help='the zip to write')
    parser.add_argument('--name', required=True, help='the folder every entry lies in')
    parser.add_argument('--version', required=True, help='the version the README names')
    parser.add_argument('--readme', required=True, help='the README.txt template')
    parser.add_argument('--bin', nargs='+', required=True, help='the program and the files beside it')
    parser.add_argument('--modules', nargs='+', required=True, help='the modules and their facts files')
    parser.add_argument('--docs', nargs='*', default=[], help='manual pages (Markdown) to ship as NAME.txt')
    args = parser.parse_args()

    files = {}
    for folder, paths in (('bin', args.bin), ('modules', args.modules)):
        for path in paths:
            name = f'{args.name}/{folder}/{os.path.basename(path)}'
            if name in files:
                sys.exit(f'win_package: {path}: a second file named {name} in the package')
            with open(path, 'rb') as f:
                files[name] = f.read()
    with open(args.readme, encoding='utf-8') as f:
        readme = f.read().replace('@VERSION@', args.version)
    files[f'{args.name}/README.txt'] = crlf(readme)
    for path in args.docs:
        name = f'{args.name}/{os.path.splitext(os.path.basename(path))[0]}.txt'
        if name in files:
            sys.exit(f'win_package: {path}: a second file named {name} in the package')
        with open(path, encoding='utf-8') as f:
            files[name] = crlf(f.read())

    folders = {args.name}
    for name in files:
        folders.add(os.path.dirname(name))
    entries = sorted([(name, True) for name in folders] + [(name, False) for name in files])

    partial = f'{args.out}.{os.getpid()}.part'
    try:
        with zipfile.ZipFile(partial, 'w') as z:
            for name, folder in entries:
                z.writestr(entry(name, folder), b'' if folder else files[name], compresslevel=9)
        os.replace(partial, args.out)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    print(f'Windows package: {args.out} ({len(files)} files)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
