#!/bin/sh
# Configures a build directory: with Ninja when it is new, with the
# generator it already has otherwise (so a build/ made by a plain
# `cmake -S . -B build` is kept rather than refused).
#   scripts/configure.sh DIR [CMAKE OPTIONS...]
# VELDO_WERROR=1 in the environment makes every compiler warning an error
# (CI sets it); otherwise warnings are shown and the build goes on.
set -eu
cd "$(dirname "$0")/.."
dir=$1
shift
generator="-G Ninja"
[ -f "$dir/CMakeCache.txt" ] && generator=""
werror=OFF
[ "${VELDO_WERROR:-0}" = 1 ] && werror=ON
# shellcheck disable=SC2086
cmake -S . -B "$dir" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDO_WERROR=$werror "$@"
