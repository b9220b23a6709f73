#!/usr/bin/env bash
# Configures and builds the Windows product (build/win32) and the native test build (build/native).
# Usage: scripts/build.sh [win32|native|all]   (default all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
what=${1:-all}
jobs=$(nproc 2>/dev/null || echo 2)

if [ "$what" = all ] || [ "$what" = win32 ]; then
  cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
  cmake --build build/win32 -j "$jobs"
fi
if [ "$what" = all ] || [ "$what" = native ]; then
  cmake -S . -B build/native -G Ninja >/dev/null
  cmake --build build/native -j "$jobs"
fi
