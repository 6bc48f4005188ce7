#!/usr/bin/env python3
"""Prints each gauge module's bytes of code and of data beside its bitmap payload.

code:    the sections that hold code (.text)
data:    every other section but the resources (.data, .rdata, .bss, imports,
         exports, relocations, ...), at their size in memory
bitmaps: the bitmap resources' bytes (header, palette and pixels)
file:    the module file's size

Reads the PE headers and the resource directory itself; no Windows tools needed.
"""

import os
import struct
import sys

CODE = 0x20
EXECUTE = 0x20000000
RT_BITMAP = 2


def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    found = []
    for i in range(count):
        at = table + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
        virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
        flags = struct.unpack_from("<I", data, at + 36)[0]
        found.append((name, rva, virtual_size or raw_size, raw, raw_size, flags))
    return found


def bitmap_bytes(data, rsrc):
    """Sum of the sizes of the bitmap resources in the resource directory."""
    name, rva, size, raw, raw_size, flags = rsrc

    def at(offset):  # a resource-directory offset to a file offset
        return raw + offset

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, at(offset) + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, at(offset) + 16 + 8 * i)
            yield ident, target

    total = 0
    for ident, target in entries(0):
        if ident != RT_BITMAP or not target & 0x80000000:
            continue
        for _, language_dir in entries(target & 0x7FFFFFFF):
            for _, leaf in entries(language_dir & 0x7FFFFFFF):
                total += struct.unpack_from("<I", data, at(leaf) + 4)[0]
    return total


def measure(path):
    with open(path, "rb") as f:
        data = f.read()
    code = other = bitmaps = 0
    for section in sections(data):
        name, rva, size, raw, raw_size, flags = section
        if name == ".rsrc":
            bitmaps = bitmap_bytes(data, section)
        elif flags & (CODE | EXECUTE):
            code += size
        else:
            other += size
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
