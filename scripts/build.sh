#!/usr/bin/env bash
# Builds the Linux program and the Windows program (mingw-w64 cross build).
# Usage: scripts/build.sh [linux|windows|all]   (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
jobs=$(nproc)
if [ "$what" = linux ] || [ "$what" = all ]; then
  cmake -S . -B build/linux -G Ninja -DWENDLORF_WERROR=ON >/dev/null
  cmake --build build/linux -j "$jobs"
fi
if [ "$what" = windows ] || [ "$what" = all ]; then
  cmake -S . -B build/win -G Ninja -DWENDLORF_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
  cmake --build build/win -j "$jobs"
fi
