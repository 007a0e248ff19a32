#!/bin/sh
# Installs what the build and the tests need (Debian). Runs apt-get as root,
# or through sudo when started by another user.
set -eu
pkgs="build-essential cmake ninja-build pkg-config libncurses-dev libgtest-dev libbenchmark-dev
      mtools dosfstools tmux attr clang libclang-rt-dev"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq $pkgs >/dev/null
