"""Points a module's delay-load data directory at its delay-load descriptor, in place.

The linker keeps the descriptor a delay-load library brings in but leaves data
directory 13 empty. The descriptor is found by what it holds: attributes 1 (its
fields are RVAs), then the RVA of the library's name. The PE checksum is then
computed afresh.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from pe import Pe, put32  # noqa: E402

DELAY_IMPORT_DIRECTORY = 13
DESCRIPTOR_SIZE = 32
ATTRIBUTES_RVA = 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("library", help="the delay-loaded library's name as the descriptor holds it")
    args = parser.parse_args()
    with open(args.module, "rb") as f:
        data = bytearray(f.read())
    try:
        pe = Pe(data)
    except ValueError as e:
        sys.exit(f"{args.module}: {e}")
    name = args.library.encode() + b"\0"
    found = []
    at = data.find(name)
    while at >= 0:
        name_rva = pe.rva(at)
        if name_rva is not None:
            head = struct.pack("<II", ATTRIBUTES_RVA, name_rva)
            candidate = data.find(head)
            while candidate >= 0:
                if candidate % 4 == 0:
                    found.append(candidate)
                candidate = data.find(head, candidate + 1)
        at = data.find(name, at + 1)
    if len(found) != 1:
        sys.exit(f"{args.module}: expected exactly one delay-load descriptor of {args.library}, found {len(found)}")
    directory, _, _ = pe.directory(DELAY_IMPORT_DIRECTORY)
    put32(data, directory, pe.rva(found[0]))
    put32(data, directory + 4, DESCRIPTOR_SIZE)
    pe.write_checksum()
    with open(args.module, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
