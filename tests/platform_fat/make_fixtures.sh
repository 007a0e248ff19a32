#!/bin/sh
# Builds the FAT images the image-drive tests start from, with mkfs.fat and
# mtools, into the directory given (created if missing):
#   fd2hd.hdm   PC-98 2HD floppy: FAT12, 1024-byte sectors, 1232 sectors
#   fat16.img   FAT16 volume, 512-byte sectors, 1 sector per cluster
#   fat16k2.img FAT16 volume, 2048-byte sectors
#   fat12s256.img FAT12 volume with 256-byte sectors (only mformat makes them)
#   fd2hd.nfd, fd2hd.dim the 2HD floppy in NFD r0 and DIM containers
#   fat32.img   FAT32 volume, 512-byte sectors and clusters (the fewest
#               clusters mtools takes for FAT32: 33 MB, mostly holes)
#   fat32k4.img FAT32 volume of 4,096-byte sectors (a 4Kn disk's; 270 MB of
#               holes, again the fewest clusters mtools takes for FAT32)
#   mbr.img     a card as dd copies it: a PC/AT MBR (sfdisk) with a FAT16
#               primary (1), a FAT32 primary (2), an extended partition (3)
#               holding a FAT12 logical one (5); mbr.img.parts lists each
#               FAT partition's number and byte offset
#   mbr.vhd     the same disk as a fixed VHD (its 512-byte footer built by
#               fixed_vhd.py from the published layout)
#   fd2hd-wp.nfd the 2HD floppy in NFD r0 with its write-protect mark set
# Every volume holds the same tree (see fill below). Files carry fixed stamps;
# directories get the time of the run (mmd has no option for it).
set -eu
# The second argument names a further set, built apart so that a test
# program pays only for the images it uses: pcat (mbr.img, mbr.vhd), 4k
# (fat32k4.img), protect (fd2hd-wp.nfd); none: the images above.
out=${1:?usage: make_fixtures.sh OUTDIR [pcat|4k|protect]}
set_name=${2:-base}
mkdir -p "$out"
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree, on the host first.
mkdir -p "$work/t/SUB/DEEP" "$work/t/MANY"
printf 'hello, world\r\n' > "$work/t/HELLO.TXT"
seq 1 1500 > "$work/t/NUMBERS.DAT"          # several clusters on every volume
: > "$work/t/EMPTY.TXT"
printf 'long name\r\n' > "$work/t/Long Name File.txt"
seq 100 900 > "$work/t/SUB/INNER.DAT"
printf 'deep\r\n' > "$work/t/SUB/DEEP/LEAF.TXT"
i=1
while [ $i -le 40 ]; do                     # a subdirectory of several clusters
  printf 'file %d\r\n' $i > "$work/t/MANY/F$i.TXT"
  i=$((i + 1))
done
touch -d '2020-01-02 13:45:16' "$work/t/HELLO.TXT"
touch -d '1999-12-31 23:59:58' "$work/t/NUMBERS.DAT"
touch -d '1985-06-07 08:09:10' "$work/t/EMPTY.TXT"
touch -d '2001-02-03 04:05:06' "$work/t/Long Name File.txt"
touch -d '2010-10-10 10:10:10' "$work/t/SUB/INNER.DAT" "$work/t/SUB/DEEP/LEAF.TXT"
find "$work/t/MANY" -type f -exec touch -d '2015-05-05 05:05:04' {} +

fill() {  # image
  mcopy -m -i "$1" "$work/t/HELLO.TXT" "$work/t/NUMBERS.DAT" "$work/t/EMPTY.TXT" \
    "$work/t/Long Name File.txt" ::/
  mmd -i "$1" ::/SUB ::/SUB/DEEP ::/MANY
  mcopy -m -i "$1" "$work/t/SUB/INNER.DAT" ::/SUB/
  mcopy -m -i "$1" "$work/t/SUB/DEEP/LEAF.TXT" ::/SUB/DEEP/
  mcopy -m -i "$1" "$work/t/MANY/"*.TXT ::/MANY/
  mattrib -i "$1" +r ::/HELLO.TXT
  mattrib -i "$1" +h +s ::/EMPTY.TXT
  mattrib -i "$1" -a ::/NUMBERS.DAT
  mlabel -i "$1" ::VELDO
}

here=$(dirname "$0")
case $set_name in
base)
rm -f "$out/fd2hd.hdm" "$out/fat16.img" "$out/fat16k2.img" "$out/fat12s256.img" "$out/fd2hd.nfd" "$out/fd2hd.dim" "$out/fat32.img"
mkfs.fat -C -a -F 12 -S 1024 -s 1 -r 192 -M 0xFE -g 2/8 --invariant "$out/fd2hd.hdm" 1232 >/dev/null
fill "$out/fd2hd.hdm"
sh "$here/floppy_container.sh" nfd "$out/fd2hd.hdm" "$out/fd2hd.nfd"
sh "$here/floppy_container.sh" dim "$out/fd2hd.hdm" "$out/fd2hd.dim"
mkfs.fat -C -F 16 -S 512 -s 1 --invariant "$out/fat16.img" 4096 >/dev/null
fill "$out/fat16.img"
mkfs.fat -C -F 16 -S 2048 -s 1 --invariant "$out/fat16k2.img" 16384 >/dev/null
fill "$out/fat16k2.img"
mkfs.fat -C -F 32 -S 512 -s 1 --invariant "$out/fat32.img" 34000 >/dev/null
fill "$out/fat32.img"
# 40 tracks, 2 heads, 16 sectors of 256 bytes (mformat -S 1), 2 per cluster.
mformat -C -i "$out/fat12s256.img" -t 40 -h 2 -s 16 -S 1 -r 4 -c 2 -m 0xf9 -N 12345678 :: >/dev/null
fill "$out/fat12s256.img"
  ;;
4k)
rm -f "$out/fat32k4.img"
mkfs.fat -C -F 32 -S 4096 -s 1 --invariant "$out/fat32k4.img" 270000 >/dev/null
fill "$out/fat32k4.img"
  ;;
pcat)
rm -f "$out/mbr.img" "$out/mbr.img.parts" "$out/mbr.vhd" "$out/mbr.vhd.parts"

# The MBR disk: each volume made alone (its hidden sectors its start),
# filled, and laid into the disk at its partition's start.
p1=2048 n1=16384 p2=18432 n2=68000 p3=86432 n3=6144 p5=88480 n5=4096
disk_sectors=$((p3 + n3))
truncate -s $((disk_sectors * 512)) "$work/mbr.img"
sfdisk -q "$work/mbr.img" <<EOT
label: dos
unit: sectors
start=$p1, size=$n1, type=6
start=$p2, size=$n2, type=c
start=$p3, size=$n3, type=5
start=$p5, size=$n5, type=1
EOT
put_volume() {  # fat-bits start sectors
  rm -f "$work/vol.img"
  mkfs.fat -C -F "$1" -S 512 -s 1 -h "$2" --invariant "$work/vol.img" $(($3 / 2)) >/dev/null 2>&1
  fill "$work/vol.img"
  dd if="$work/vol.img" of="$work/mbr.img" bs=512 seek="$2" conv=notrunc,sparse status=none
}
put_volume 16 $p1 $n1
put_volume 32 $p2 $n2
put_volume 12 $p5 $n5
cp --sparse=always "$work/mbr.img" "$out/mbr.img"
printf '1 %d\n2 %d\n5 %d\n' $((p1 * 512)) $((p2 * 512)) $((p5 * 512)) > "$out/mbr.img.parts"
cp --sparse=always "$work/mbr.img" "$out/mbr.vhd"
python3 "$here/fixed_vhd.py" "$out/mbr.vhd"
cp "$out/mbr.img.parts" "$out/mbr.vhd.parts"
  ;;
protect)
# The write-protect mark of NFD: its byte 114h (the base set first).
rm -f "$out/fd2hd-wp.nfd"
sh "$here/floppy_container.sh" nfd "$out/fd2hd.hdm" "$out/fd2hd-wp.nfd"
printf '\001' | dd of="$out/fd2hd-wp.nfd" bs=1 seek=$((0x114)) conv=notrunc status=none
  ;;
*) echo "make_fixtures.sh: unknown set $set_name" >&2; exit 2 ;;
esac
