#!/bin/sh
# Installs what the build and the tests need (Debian). Runs apt-get as root,
# or through sudo when started by another user.
#   scripts/install-test-deps.sh               the build and the tests
#   scripts/install-test-deps.sh --build-only  the build alone (what scripts/run.sh needs)
set -eu
build_pkgs="build-essential cmake ninja-build pkg-config libncurses-dev libfuse3-dev"
test_pkgs="libgtest-dev mtools dosfstools tmux xxd clang libclang-rt-dev attr acl fdisk sleuthkit strace lintian fuse3 qemu-utils"
case "${1:-}" in
  --build-only) pkgs="$build_pkgs" ;;
  "") pkgs="$build_pkgs $test_pkgs" ;;
  *) echo "usage: $0 [--build-only]" >&2; exit 2 ;;
esac
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq $pkgs >/dev/null
