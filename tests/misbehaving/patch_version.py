"""Sets fields of the fixed part of a module's version resource, in place.

The fixed part is found by its signature (it must occur exactly once in the file);
the file subtype and the file date are the fields a build's resource compiler
cannot set to a wrong value for us. The PE checksum is then computed afresh, so the
file differs from a correct one only in the fields named.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from pe import Pe  # noqa: E402

SIGNATURE = struct.pack("<I", 0xFEEF04BD)
SUBTYPE = 40      # dwFileSubtype, from the signature
DATE_MS = 44      # dwFileDateMS
DATE_LS = 48      # dwFileDateLS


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
    try:
        Pe(data).write_checksum()
    except ValueError as e:
        sys.exit(f"{args.module}: {e}")
    with open(args.module, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
