#!/usr/bin/env bash
# Builds the three DLLs and copies them, with the host header, into dist/ for an operator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash .ci/install-deps.sh
scripts/build.sh win32
mkdir -p dist
for f in ipgate.dll zel.dll generic.dll; do
  [ -f build/win32/bin/$f ] && cp build/win32/bin/$f dist/
done
cp include/kivdrv.h dist/
echo "The driver DLLs are in $root/dist: copy them into the mailbox host's folder."
