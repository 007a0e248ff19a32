#!/usr/bin/env python3
"""Makes a raw disk image a fixed VHD in place: the disk's bytes, then the
512-byte footer of the published VHD layout (all fields big-endian): cookie
"conectix", features 2, version 1.0, data offset all ones (a fixed disk),
time stamp, creator application, version and host, original and current
size, CHS geometry, disk type 2 (fixed), checksum (the ones' complement of
the sum of every other footer byte), a unique id, saved state 0.

usage: fixed_vhd.py IMAGE [--511]   (--511: the footer without its last
byte, as early Virtual PC wrote it)"""
import struct
import sys
import uuid


def geometry(size):
    """The CHS geometry the VHD layout computes from the size."""
    total = min(size // 512, 65535 * 16 * 255)
    if total >= 65535 * 16 * 63:
        spt, heads = 255, 16
        cth = total // spt
    else:
        spt = 17
        cth = total // spt
        heads = max((cth + 1023) // 1024, 4)
        if cth >= heads * 1024 or heads > 16:
            spt, heads = 31, 16
            cth = total // spt
        if cth >= heads * 1024:
            spt, heads = 63, 16
            cth = total // spt
    return cth // heads, heads, spt


def footer(size):
    cyl, heads, spt = geometry(size)
    f = bytearray(512)
    struct.pack_into(">8sIIQI4sI4sQQHBBII16sB", f, 0, b"conectix", 2, 0x00010000,
                     0xFFFFFFFFFFFFFFFF, 0, b"vldo", 0x00010000, b"Wi2k", size, size,
                     cyl, heads, spt, 2, 0, uuid.UUID(int=0x5645_4C44_4F00_0000_0000_0000_0000_0001).bytes, 0)
    checksum = (~sum(f)) & 0xFFFFFFFF
    struct.pack_into(">I", f, 64, checksum)
    return bytes(f)


def main():
    image = sys.argv[1]
    short = "--511" in sys.argv[2:]
    with open(image, "r+b") as o:
        size = o.seek(0, 2)
        f = footer(size)
        o.write(f[:511] if short else f)


if __name__ == "__main__":
    main()
