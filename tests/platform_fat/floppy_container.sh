#!/bin/sh
# Wraps a raw PC-98 floppy image in an emulator's container:
#   floppy_container.sh nfd RAW OUT   NFD r0: a 68,112-byte header (a sector
#                                     ID for each sector), then the sectors
#   floppy_container.sh dim RAW OUT   DIM: a 256-byte header, then the tracks
# RAW is a 2HD (1,261,568 bytes), 1.21 MB (1,228,800) or 1.44 MB
# (1,474,560) floppy. The sectors stay in their raw order, so the volume is
# the file without its header (68,112 or 256 bytes).
set -eu
kind=${1:?usage: floppy_container.sh nfd|dim RAW OUT}
raw=${2:?raw image}
out=${3:?output file}
size=$(wc -c < "$raw")
case $size in
  1261568) spt=8 n=3 dim_media=0 ;;    # 2HD: 77 cylinders of 8 x 1024 bytes
  1228800) spt=15 n=2 dim_media=2 ;;   # 80 cylinders of 15 x 512
  1474560) spt=18 n=2 dim_media=9 ;;   # 80 cylinders of 18 x 512
  *) echo "floppy_container.sh: no floppy of $size bytes" >&2; exit 2 ;;
esac
tracks=$((size / (spt * (128 << n))))

# Appends byte value $1 to buf as an escape for printf %b (no subshell).
buf=
b() { buf="$buf\\0$(( ($1 / 64) * 100 + ($1 / 8 % 8) * 10 + $1 % 8 ))"; }
zeros() { head -c "$1" /dev/zero; }
flush() { printf '%b' "$buf"; buf=; }
le32() { b $(($1 % 256)); b $(($1 / 256 % 256)); b $(($1 / 65536 % 256)); b $(($1 / 16777216)); }

case $kind in
  nfd)
    header=$((0x120 + 163 * 26 * 16 + 16))
    {
      printf 'T98FDDIMAGE.R0'
      zeros $((2 + 0x100))                    # NUL, reserved byte, comment
      le32 $header; b 0; b 2; flush           # header size, not protected, 2 heads
      zeros 10
      t=0
      while [ $t -lt 163 ]; do
        s=0
        while [ $s -lt 26 ]; do
          if [ $t -lt $tracks ] && [ $s -lt $spt ]; then
            # C H R N, MFM, no deleted mark, status 0, ST0 (head), ST1,
            # ST2, the 2HD BIOS address, five reserved bytes.
            b $((t / 2)); b $((t % 2)); b $((s + 1)); b $n; b 1; b 0; b 0; b $((t % 2 * 4))
            b 0; b 0; b 144; b 0; b 0; b 0; b 0; b 0
          else
            b 255; b 0; b 0; b 0; b 0; b 0; b 0; b 0; b 0; b 0; b 0; b 0; b 0; b 0; b 0; b 0
          fi
          s=$((s + 1))
        done
        flush
        t=$((t + 1))
      done
      zeros 16
      cat "$raw"
    } > "$out"
    ;;
  dim)
    {
      b $dim_media
      t=0
      while [ $t -lt 170 ]; do                # one "recorded" byte per track
        if [ $t -lt $tracks ]; then b 1; else b 0; fi
        t=$((t + 1))
      done
      flush
      printf 'DIFC HEADER  '                  # at ABh
      zeros $((0x100 - 0xAB - 13))
      cat "$raw"
    } > "$out"
    ;;
  *) echo "floppy_container.sh: unknown kind $kind" >&2; exit 2 ;;
esac
