#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: native, then under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash .ci/install-deps.sh
scripts/build.sh all
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build/native --output-on-failure -j "$jobs"
ctest --test-dir build/win32 --output-on-failure -j "$jobs"
