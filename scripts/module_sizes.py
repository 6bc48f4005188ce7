#!/usr/bin/env python3
"""Prints each gauge module's bytes of code and of data beside its bitmap payload.

code:    the sections that hold code (.text)
data:    every other section but the resources (.data, .rdata, .bss, imports,
         exports, relocations, ...), at their size in memory
bitmaps: the bitmap resources' bytes (header, palette and pixels)
file:    the module file's size

Reads the PE headers and the resource directory with scripts/pe.py; no Windows tools needed.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe import IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE, Pe  # noqa: E402


def measure(path):
    with open(path, "rb") as f:
        data = f.read()
    pe = Pe(data)
    code = other = 0
    for section in pe.sections:
        size = section.vsize or section.rawsize
        if section.name == ".rsrc":
            continue
        if section.flags & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE):
            code += size
        else:
            other += size
    bitmaps = sum(leaf["size"] for leaf in pe.bitmaps()) if pe.section(".rsrc") else 0
    return code, other, bitmaps, len(data)


def main(paths):
    print("%-12s %8s %8s %9s %8s" % ("module", "code", "data", "bitmaps", "file"))
    for path in sorted(paths):
        name = os.path.basename(path)
        code, data, bitmaps, size = measure(path)
        print("%-12s %8d %8d %9d %8d" % (name, code, data, bitmaps, size))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: module_sizes.py MODULE.gau...")
    main(sys.argv[1:])
