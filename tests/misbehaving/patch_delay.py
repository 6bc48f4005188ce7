"""Points a module's delay-load data directory at its delay-load descriptor, in place.

The linker keeps the descriptor a delay-load library brings in but leaves data
directory 13 empty. The descriptor is found by what it holds: attributes 1 (its
fields are RVAs), then the RVA of the library's name. The PE checksum is then
computed afresh.
"""

import argparse
import struct
import sys

from patch_version import pe_checksum

DELAY_IMPORT_DIRECTORY = 13
DESCRIPTOR_SIZE = 32
ATTRIBUTES_RVA = 1


def sections(data, pe):
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(count):
        virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        yield rva, max(virtual_size, raw_size), raw_offset, raw_size


def rva_of(data, pe, offset):
    for rva, _, raw_offset, raw_size in sections(data, pe):
        if raw_offset <= offset < raw_offset + raw_size:
            return rva + offset - raw_offset
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("library", help="the delay-loaded library's name as the descriptor holds it")
    args = parser.parse_args()
    with open(args.module, "rb") as f:
        data = bytearray(f.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{args.module}: not a PE file")
    name = args.library.encode() + b"\0"
    found = []
    at = data.find(name)
    while at >= 0:
        name_rva = rva_of(data, pe, at)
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
    optional = pe + 24
    directory = optional + 96 + 8 * DELAY_IMPORT_DIRECTORY
    struct.pack_into("<II", data, directory, rva_of(data, pe, found[0]), DESCRIPTOR_SIZE)
    checksum_offset = optional + 64
    struct.pack_into("<I", data, checksum_offset, pe_checksum(bytes(data), checksum_offset))
    with open(args.module, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
