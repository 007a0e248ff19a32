#!/usr/bin/env python3
"""Disk images for the serve tests, made with mkfs.fat and wrapped here.

  serve_images.py make OUTDIR     fd2hd.fdi (FDI, 2HD), fd2hd.d88 (D88, 2HD),
                                  disk.hdi (HDI, two FAT16 partitions),
                                  fat32.img (a bare FAT32 volume)
  serve_images.py unwrap IMAGE[@N] OUT
                                  the volume inside, as a bare image (a D88's
                                  sectors put in order)
  serve_images.py wrap IMAGE[@N] VOLUME
                                  a bare volume put back where unwrap found it

Every volume holds README.TXT and DOCS/MEMO.TXT, put there with mtools.
"""
import os
import struct
import subprocess
import sys
import tempfile

ANEX_HEADER = 4096
CYL = 512 * 17 * 8            # the HDI's cylinders: 512-byte sectors, 17 per track, 8 heads
HDI_PARTS = [(1, 8192), (70, 10240)]  # (start cylinder, sectors of 512 bytes)
FLOPPY = 1024 * 8 * 2 * 77    # 2HD: 77 cylinders, 2 heads, 8 sectors of 1024 bytes


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))


def volume(path, blocks, *mkfs):
    run("mkfs.fat", "-C", *mkfs, path, blocks)
    with tempfile.TemporaryDirectory() as t:
        readme, memo = os.path.join(t, "README.TXT"), os.path.join(t, "MEMO.TXT")
        with open(readme, "w") as f:
            f.write("read me\r\n")
        with open(memo, "w") as f:
            f.write("memo on " + os.path.basename(path) + "\r\n")
        run("mcopy", "-i", path, readme, "::/")
        run("mmd", "-i", path, "::/DOCS")
        run("mcopy", "-i", path, memo, "::/DOCS/")
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def anex(kind, data, sector, sectors, heads):
    cyl = sector * sectors * heads
    return struct.pack("<8I", 0, kind, ANEX_HEADER, len(data), sector, sectors, heads, len(data) // cyl).ljust(
        ANEX_HEADER, b"\0")


def d88(raw):
    tracks = len(raw) // (8 * 1024)
    table, body = [], b""
    first = 0x2B0
    for t in range(tracks):
        table.append(first + len(body))
        for r in range(1, 9):
            off = (t * 8 + r - 1) * 1024
            body += struct.pack("<4BHBBB5xH", t // 2, t % 2, r, 3, 8, 0, 0, 0, 1024) + raw[off:off + 1024]
    header = bytearray(first)
    header[0x1B] = 0x20
    struct.pack_into("<I", header, 0x1C, first + len(body))
    for i, at in enumerate(table):
        struct.pack_into("<I", header, 0x20 + 4 * i, at)
    return bytes(header) + body


def hdi(parts):
    size = max(start * CYL + len(v) for start, v in parts)
    size = (size + CYL - 1) // CYL * CYL
    disk = bytearray(size)
    disk[0:8] = b"\xEB\x0A\x90\x90IPL1"
    disk[0x1FE:0x200] = b"\x55\xAA"
    for i, (start, v) in enumerate(parts):
        e = 512 + 32 * i
        end = start + (len(v) + CYL - 1) // CYL - 1
        disk[e] = 0xA0
        disk[e + 1] = 0xA1
        struct.pack_into("<H", disk, e + 6, start)
        struct.pack_into("<H", disk, e + 0x0A, start)
        disk[e + 0x0C] = 16
        disk[e + 0x0D] = 7
        struct.pack_into("<H", disk, e + 0x0E, end)
        disk[e + 0x10:e + 0x20] = b"MS-DOS 6.20     "
        disk[start * CYL:start * CYL + len(v)] = v
    return anex(0, bytes(disk), 512, 17, 8) + bytes(disk)


def make(out):
    os.makedirs(out, exist_ok=True)
    fd = volume(os.path.join(out, "fd.tmp"), "1232", "-a", "-F", "12", "-S", "1024", "-s", "1", "-r", "192", "-M", "0xFE",
                "-g", "2/8", "--invariant")
    assert len(fd) == FLOPPY
    with open(os.path.join(out, "fd2hd.fdi"), "wb") as f:
        f.write(anex(0x90, fd, 1024, 8, 2) + fd)
    with open(os.path.join(out, "fd2hd.d88"), "wb") as f:
        f.write(d88(fd))
    parts = [(start, volume(os.path.join(out, "p%d.tmp" % start), str(sectors // 2), "-F", "16", "-S", "512",
                            "-s", "1", "--invariant")) for start, sectors in HDI_PARTS]
    with open(os.path.join(out, "disk.hdi"), "wb") as f:
        f.write(hdi(parts))
    with open(os.path.join(out, "fat32.img"), "wb") as f:
        f.write(volume(os.path.join(out, "f32.tmp"), "35000", "-F", "32", "-S", "512", "-s", "1", "--invariant"))


def place(image):
    """(file, list of (offset, length) pieces of the volume in order)."""
    path, _, n = image.partition("@")
    ext = os.path.splitext(path)[1].lower()
    if ext == ".fdi":
        return path, [(ANEX_HEADER, FLOPPY)]
    if ext == ".d88":
        pieces = []
        for t in range(FLOPPY // (8 * 1024)):
            for r in range(8):
                pieces.append((0x2B0 + (t * 8 + r) * (16 + 1024) + 16, 1024))
        return path, pieces
    if ext == ".hdi":
        start, sectors = HDI_PARTS[int(n or "1") - 1]
        return path, [(ANEX_HEADER + start * CYL, sectors * 512)]
    return path, [(0, os.path.getsize(path))]


def unwrap(image, out):
    path, pieces = place(image)
    with open(path, "rb") as f, open(out, "wb") as o:
        for off, n in pieces:
            f.seek(off)
            o.write(f.read(n))


def wrap(image, vol):
    path, pieces = place(image)
    with open(vol, "rb") as v, open(path, "r+b") as f:
        for off, n in pieces:
            f.seek(off)
            f.write(v.read(n))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "unwrap":
        unwrap(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "wrap":
        wrap(sys.argv[2], sys.argv[3])
