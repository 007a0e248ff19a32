#!/bin/sh
# The installation and the Debian package, into throw-away places:
# cmake --install into a temporary prefix (binary, manual page, completion),
# the completion's answers, cpack -G DEB and the package's contents and
# dependencies, then dpkg -i and dpkg -r in a throw-away root.
#   tests/package/install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
src=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/veldo-package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- cmake --install ---------------------------------------------------------
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
[ -x "$tmp/prefix/bin/veldo" ] || fail "no bin/veldo"
[ -f "$tmp/prefix/share/man/man1/veldo.1" ] || fail "no share/man/man1/veldo.1"
[ -f "$tmp/prefix/share/bash-completion/completions/veldo" ] || fail "no bash completion"
"$tmp/prefix/bin/veldo" --version | grep -q '^VELDO' || fail "the installed binary does not run"
"$tmp/prefix/bin/veldo" --help | grep -q 'CTRL+ (two-path)' || fail "--help lacks the commands"
if command -v groff >/dev/null 2>&1; then
  warnings=$(LC_ALL=C.UTF-8 groff -K utf8 -man -Tutf8 -ww -z "$tmp/prefix/share/man/man1/veldo.1" 2>&1)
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
for f in ./usr/bin/veldo ./usr/share/man/man1/veldo.1 ./usr/share/bash-completion/completions/veldo; do
  echo "$contents" | grep -q " $f\$" || fail "the package lacks $f"
done
info=$(dpkg-deb -I "$deb")
echo "$info" | grep -q '^ Package: veldo$' || fail "package name: $info"
depends=$(echo "$info" | sed -n 's/^ Depends: //p')
for d in libc6 libncursesw6; do
  echo "$depends" | grep -q "$d" || fail "Depends lacks $d: $depends"
done

# --- dpkg -i and dpkg -r in a throw-away root -------------------------------------
root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: > "$root/var/lib/dpkg/status"
dpkg="dpkg --root=$root --log=/dev/null --force-not-root --force-bad-path --force-script-chrootless"
$dpkg --force-depends -i "$deb" >/dev/null 2>&1 || fail "dpkg -i"
[ -x "$root/usr/bin/veldo" ] || fail "dpkg -i installed no /usr/bin/veldo"
[ -f "$root/usr/share/man/man1/veldo.1" ] || fail "dpkg -i installed no manual page"
$dpkg -r veldo >/dev/null 2>&1 || fail "dpkg -r"
left=$(find "$root/usr" -type f 2>/dev/null | head -5)
[ -z "$left" ] || fail "dpkg -r left $left"
echo "package: ok ($(basename "$deb"); Depends: $depends)"
