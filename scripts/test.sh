#!/bin/sh
# Installs the test needs, builds everything and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh --no-install  skip the package installation
# VELDO_JOBS sets the parallel jobs (default: every CPU).
set -eu
cd "$(dirname "$0")/.."
install=1
dir=build
extra=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) dir=build-asan; extra="-DVELDO_SANITIZE=ON -DVELDO_BENCH=OFF" ;;
    --no-install) install=0 ;;
    *) echo "usage: $0 [--sanitize] [--no-install]" >&2; exit 2 ;;
  esac
done
[ "$install" -eq 1 ] && scripts/install-test-deps.sh
# shellcheck disable=SC2086
scripts/configure.sh "$dir" $extra
cmake --build "$dir" -j "${VELDO_JOBS:-$(nproc)}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$dir" --output-on-failure -j "${VELDO_JOBS:-$(nproc)}"
