#!/bin/sh
# Builds the fuzz targets (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; cmake -DVELDO_FUZZ=ON, with clang++) in
# build-fuzz/ and runs each for a bounded time.
#   tests/fuzz/run_fuzz.sh [SECONDS]   default 60 per target
# Seeds are small FAT images made here with mkfs.fat and mtools; findings
# (crash-*, timeout-*) are left in the build directory and fail the run.
set -eu
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build-fuzz
# The one way the fuzz targets are built: the VELDO_FUZZ option of the CMake
# build (tests/fuzz/CMakeLists.txt), which compiles them with clang++.
fuzz_cxx=""
[ -n "${CXX_FUZZ:-}" ] && fuzz_cxx="-DVELDO_FUZZ_CXX=$CXX_FUZZ"
# shellcheck disable=SC2086
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDO_FUZZ=ON -DVELDO_TESTS=OFF \
  -DVELDO_BENCH=OFF $fuzz_cxx >/dev/null
cmake --build "$out" --target fuzz_targets -j "${VELDO_JOBS:-$(nproc)}"
bin="$PWD/$out/tests/fuzz"

corpus="$out/fat_corpus"
seeds="$out/fat_seeds"
rm -rf "$seeds"
mkdir -p "$corpus" "$seeds"
export MTOOLS_SKIP_CHECK=1
echo hello > "$seeds/hello.txt"
mkfs.fat -C -F 12 -S 512 -s 1 -r 16 --invariant "$seeds/fat12.img" 64 >/dev/null
mmd -i "$seeds/fat12.img" ::/SUB
mcopy -i "$seeds/fat12.img" "$seeds/hello.txt" ::/SUB/HELLO.TXT
mcopy -i "$seeds/fat12.img" "$seeds/hello.txt" "::/Long file name.txt"
mformat -C -i "$seeds/s256.img" -t 4 -h 2 -s 16 -S 1 -r 2 -c 1 -m 0xf9 -N 1 :: >/dev/null
mcopy -i "$seeds/s256.img" "$seeds/hello.txt" ::/HELLO.TXT
# An HDI header (4096 bytes: type 0, header size, data size, 512-byte
# sectors, 17 sectors, 8 heads) in front of the FAT12 volume.
{
  printf '\0\0\0\0\0\0\0\0\0\020\0\0\0\0\001\0\0\002\0\0\021\0\0\0\010\0\0\0\010\0\0\0'
  head -c 4064 /dev/zero
  cat "$seeds/fat12.img"
} > "$seeds/disk.hdi"
# A D88 of the FAT12 volume: 8 tracks of 16 sectors of 512 bytes, each
# sector behind its 16-byte header.
le() {  # value bytes: little-endian bytes
  v=$1 n=$2
  while [ "$n" -gt 0 ]; do
    printf "\\$(printf %03o $((v & 255)))"
    v=$((v >> 8)) n=$((n - 1))
  done
}
{
  head -c 28 /dev/zero
  le $((0x2B0 + 128 * (16 + 512))) 4
  t=0
  while [ $t -lt 164 ]; do
    if [ $t -lt 8 ]; then le $((0x2B0 + t * 16 * (16 + 512))) 4; else le 0 4; fi
    t=$((t + 1))
  done
  t=0
  while [ $t -lt 8 ]; do
    r=1
    while [ $r -le 16 ]; do
      le $((t / 2)) 1; le $((t % 2)) 1; le $r 1; le 2 1; le 16 2; head -c 8 /dev/zero; le 512 2
      dd if="$seeds/fat12.img" bs=512 skip=$((t * 16 + r - 1)) count=1 2>/dev/null
      r=$((r + 1))
    done
    t=$((t + 1))
  done
} > "$seeds/disk.d88"
# A PC/AT disk: an MBR with a FAT12 primary (sectors 1-72) and an
# extended partition (73-146) whose one extended boot record holds a
# logical FAT12 partition; the same as a fixed VHD.
mkfs.fat -C -F 12 -S 512 -s 1 -r 16 --invariant "$seeds/small.img" 36 >/dev/null
mcopy -i "$seeds/small.img" "$seeds/hello.txt" ::/HELLO.TXT
mbr_entry() {  # type start sectors: one 16-byte entry
  head -c 4 /dev/zero; le "$1" 1; head -c 3 /dev/zero; le "$2" 4; le "$3" 4
}
{
  head -c 446 /dev/zero; mbr_entry 1 1 72; mbr_entry 5 73 74; head -c 32 /dev/zero; le 43605 2
  cat "$seeds/small.img"
  head -c 446 /dev/zero; mbr_entry 1 1 72; head -c 48 /dev/zero; le 43605 2
  cat "$seeds/small.img"
} > "$seeds/pcat.img"
cp "$seeds/pcat.img" "$seeds/pcat.vhd"
python3 tests/platform_fat/fixed_vhd.py "$seeds/pcat.vhd"
rm "$seeds/hello.txt" "$seeds/small.img"
cp "$seeds"/* "$corpus"/

cd "$out"
# Seeds for the terminal input: key sequences of the common terminals and a
# screenful of the program's console output.
mkdir -p term_corpus
printf '\001\033OP\033[15~\033[1;2P\033[6~\033[5;5~\033[H\033[1;2H\033[A\033[97;5u\033[57441;2u' > term_corpus/keys
printf '\200\033[1;1H\033[0;37m\033)3\234\225\235\033)0\033[5;43mabc\033[K\033[2J\033[6n\033[>1h\033[>5h' > term_corpus/console
"$bin/terminal_input_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 term_corpus
"$bin/fat_image_fuzz" -max_total_time="$seconds" -max_len=131072 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 fat_corpus
# Command lines with DOS paths, read by the real shell after translation;
# the choices start from a few random lines.
mkdir -p line_corpus
printf '\001\002\003\004\005\006\007\010\011\012' > line_corpus/seed1
printf '\005\001\001\001\002\003\001\001\002\001\003\000\001\002\004' > line_corpus/seed2
"$bin/command_line_fuzz" -max_total_time="$seconds" -max_len=256 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 line_corpus
