"""Sets fields of the fixed part of a module's version resource, in place.

The fixed part is found by its signature (it must occur exactly once in the file);
the file subtype and the file date are the fields a build's resource compiler
cannot set to a wrong value for us. The PE checksum is then computed afresh, so the
file differs from a correct one only in the fields named.
"""

import argparse
import struct
import sys

SIGNATURE = struct.pack("<I", 0xFEEF04BD)
SUBTYPE = 40      # dwFileSubtype, from the signature
DATE_MS = 44      # dwFileDateMS
DATE_LS = 48      # dwFileDateLS


def pe_checksum(data, checksum_offset):
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    # The checksum field itself counts as zero.
    for (word,) in struct.iter_unpack("<H", data[checksum_offset:checksum_offset + 4]):
        total -= word
        if total < 0:
            total += 0xFFFF
    total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("--subtype", type=lambda v: int(v, 0))
    parser.add_argument("--date", nargs=2, type=lambda v: int(v, 0), metavar=("MS", "LS"))
    args = parser.parse_args()
    with open(args.module, "rb") as f:
        data = bytearray(f.read())
    at = data.find(SIGNATURE)
    if at < 0 or data.find(SIGNATURE, at + 1) >= 0:
        sys.exit(f"{args.module}: expected exactly one version resource signature")
    if args.subtype is not None:
        struct.pack_into("<I", data, at + SUBTYPE, args.subtype)
    if args.date is not None:
        struct.pack_into("<II", data, at + DATE_MS, *args.date)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{args.module}: not a PE file")
    checksum_offset = pe + 24 + 64
    struct.pack_into("<I", data, checksum_offset, pe_checksum(bytes(data), checksum_offset))
    with open(args.module, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
