#!/bin/sh
# The installation and the Debian package, into throw-away places:
# cmake --install --strip into a temporary prefix (stripped binary,
# compressed manual page, completion, copyright and changelog), the
# completion's answers, cpack -G DEB and the package's contents and
# dependencies, lintian where it is installed (no error, no warning), then
# dpkg -i and dpkg -r in a throw-away root.
#   tests/package/install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
src=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/veldo-package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- cmake --install ---------------------------------------------------------
cmake --install "$build" --prefix "$tmp/prefix" --strip >/dev/null
[ -x "$tmp/prefix/bin/veldo" ] || fail "no bin/veldo"
[ -f "$tmp/prefix/share/man/man1/veldo.1.gz" ] || fail "no share/man/man1/veldo.1.gz"
[ -f "$tmp/prefix/share/bash-completion/completions/veldo" ] || fail "no bash completion"
[ -f "$tmp/prefix/share/doc/veldo/copyright" ] || fail "no share/doc/veldo/copyright"
[ -f "$tmp/prefix/share/doc/veldo/changelog.gz" ] || fail "no share/doc/veldo/changelog.gz"
if command -v readelf >/dev/null 2>&1; then
  readelf -S "$tmp/prefix/bin/veldo" | grep -q '\.symtab' && fail "cmake --install --strip left the symbols in"
  readelf -S "$tmp/prefix/bin/veldo" | grep -q '\.debug_info' && fail "cmake --install --strip left the debug sections in"
fi
gzip -t "$tmp/prefix/share/man/man1/veldo.1.gz" || fail "the manual page is no gzip file"
"$tmp/prefix/bin/veldo" --version | grep -q '^VELDO' || fail "the installed binary does not run"
"$tmp/prefix/bin/veldo" --help | grep -q 'CTRL+ (two-path)' || fail "--help lacks the commands"
if command -v groff >/dev/null 2>&1; then
  warnings=$(gzip -dc "$tmp/prefix/share/man/man1/veldo.1.gz" | LC_ALL=C.UTF-8 groff -K utf8 -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "the manual page: $warnings"
fi

# --- the completion ------------------------------------------------------------
if command -v bash >/dev/null 2>&1; then
  mkdir -p "$tmp/cwd/dir1" && : > "$tmp/cwd/disk.img"
  complete_line() {
    (cd "$tmp/cwd" && bash -c '. "$1"; COMP_LINE=$2; COMP_POINT=${#COMP_LINE}; _veldo; printf "%s," "${COMPREPLY[@]}"' \
      _ "$tmp/prefix/share/bash-completion/completions/veldo" "$1")
  }
  check() {  # line, what the replies must be
    got=$(complete_line "$1")
    [ "$got" = "$2" ] || fail "completion of '$1': '$got', not '$2'"
  }
  check 'veldo --mo' '--mount,'
  check 'veldo --cd' '--cd-file,'
  check 'veldo --mount b' 'B:=,'
  check 'veldo --mount B:=di' 'disk.img,dir1/,'
  check 'veldo --mount B:=disk.img di' 'dir1,'
  check 'veldo /a' '/A,'
fi

# --- cpack -G DEB ---------------------------------------------------------------
command -v dpkg-deb >/dev/null 2>&1 || { echo "no dpkg-deb: package not checked"; exit 0; }
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(ls "$tmp"/pkg/veldo_*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/veldo ./usr/share/man/man1/veldo.1.gz ./usr/share/bash-completion/completions/veldo \
         ./usr/share/doc/veldo/copyright ./usr/share/doc/veldo/changelog.gz; do
  echo "$contents" | grep -q " $f\$" || fail "the package lacks $f"
done
info=$(dpkg-deb -I "$deb")
echo "$info" | grep -q '^ Package: veldo$' || fail "package name: $info"
depends=$(echo "$info" | sed -n 's/^ Depends: //p')
for d in libc6 libncursesw6 libfuse3-3 fuse3; do
  echo "$depends" | grep -q "$d" || fail "Depends lacks $d: $depends"
done

echo "$info" | grep -q 'FAT12/16/32' || fail "the description does not say FAT12/16/32: $info"

# --- lintian: no error, no warning (the infos it may give are named in
# the note below) --------------------------------------------------------------
# I: binary-has-unneeded-section .comment: the compiler's name and version,
#    which strip keeps; harmless.
if command -v lintian >/dev/null 2>&1; then
  report=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  echo "$report" | grep -q '^[EW]: ' && fail "lintian: $report"
else
  echo "no lintian: the package's policy not checked"
fi

# --- dpkg -i and dpkg -r in a throw-away root -------------------------------------
root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: > "$root/var/lib/dpkg/status"
dpkg="dpkg --root=$root --log=/dev/null --force-not-root --force-bad-path --force-script-chrootless"
$dpkg --force-depends -i "$deb" >/dev/null 2>&1 || fail "dpkg -i"
[ -x "$root/usr/bin/veldo" ] || fail "dpkg -i installed no /usr/bin/veldo"
[ -f "$root/usr/share/man/man1/veldo.1.gz" ] || fail "dpkg -i installed no manual page"
$dpkg -r veldo >/dev/null 2>&1 || fail "dpkg -r"
left=$(find "$root/usr" -type f 2>/dev/null | head -5)
[ -z "$left" ] || fail "dpkg -r left $left"
echo "package: ok ($(basename "$deb"); Depends: $depends)"
