#!/bin/sh
# Builds VELDO in build/ and starts it with the given arguments (on the
# current directory when there are none). Installs the build needs first
# when one is missing (scripts/install-test-deps.sh --build-only).
#   scripts/run.sh [VELDO ARGUMENTS...]
set -eu
here=$(pwd)
cd "$(dirname "$0")/.."
have_build_needs() {
  for tool in g++ cmake ninja pkg-config; do
    command -v "$tool" >/dev/null 2>&1 || return 1
  done
  pkg-config --exists ncursesw && pkg-config --exists fuse3
}
have_build_needs || scripts/install-test-deps.sh --build-only
scripts/configure.sh build >/dev/null
cmake --build build -j "${VELDO_JOBS:-$(nproc)}" --target veldo
veldo=$(pwd)/build/veldo
cd "$here"
exec "$veldo" "$@"
