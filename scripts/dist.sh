#!/usr/bin/env bash
# Builds the drivers and makes the package an operator installs from:
# dist/kiv-drivers-<version>.zip, which unpacks into a folder kiv-drivers-<version>/.
#
# Usage: scripts/dist.sh [--build-dir DIR] [--no-build] [--out DIR]
#   --build-dir DIR   the Win32 build to take the files from (default build/win32)
#   --no-build        neither install nor build; use what DIR holds
#   --out DIR         where the folder and the zip go (default dist)
# Anything the package should hold that is missing ends the script with an error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The package's version, in the names of the zip and its folder.
version=1.0.0

# What the package holds, one file a line: WHERE:SOURCE PLACE
#   build:PATH   a file of the Win32 build (PATH inside the build folder)
#   tree:PATH    a file of this source tree
#   text:PATH    a text file of this source tree, shipped with CR LF line ends and
#                @VERSION@ replaced by the version
# PLACE is the file's path inside the package. Every DLL and EXE from the build is shipped
# stripped, with its debugging information beside it in PLACE.debug (.gnu_debuglink).
shipped=(
  "build:bin/ipgate.dll                    ipgate.dll"
  "build:bin/zel.dll                       zel.dll"
  "build:bin/generic.dll                   generic.dll"
  "build:host-def/ipgate.def               ipgate.def"
  "build:host-def/zel.def                  zel.def"
  "build:host-def/generic.def              generic.def"
  "tree:include/kivdrv.h                   kivdrv.h"
  "text:scripts/dist-files/README.txt      README.txt"
  "build:bin/kivconsole.exe                try/kivconsole.exe"
  "text:tools/console/users.example        try/users.example"
  "text:scripts/dist-files/try-telnet.bat  try/try-telnet.bat"
  "text:scripts/dist-files/try-agw.bat     try/try-agw.bat"
  "text:scripts/dist-files/try-kiss.bat    try/try-kiss.bat"
  "build:bin/agw/zel32.dll                 agw/zel32.dll"
  "text:agwnode/zel32.ini.example          agw/zel32.ini.example"
  "text:agwnode/zel32-station.ini.example  agw/zel32-station.ini.example"
  "build:bin/minimal_host.exe              examples/minimal_host.exe"
  "text:examples/minimal_host.c            examples/minimal_host.c"
)

build_dir=build/win32
build=1
out=dist
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift ;;
    --no-build) build=0 ;;
    --out) out=${2:?--out needs a folder}; shift ;;
    *) echo "dist: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
case "$out" in /*) ;; *) out="$root/$out" ;; esac

if [ "$build" = 1 ]; then
  bash .ci/install-deps.sh
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
  cmake --build "$build_dir"
fi

objcopy=i686-w64-mingw32-objcopy
name="kiv-drivers-$version"
package="$out/$name"
zip="$out/$name.zip"

# Every file first: a missing one stops the script before anything is made.
missing=0
for entry in "${shipped[@]}"; do
  read -r from place <<<"$entry"
  case "$from" in
    build:*) source="$build_dir/${from#build:}" ;;
    tree:* | text:*) source="$root/${from#*:}" ;;
    *) echo "dist: bad entry in the list: $entry" >&2; exit 2 ;;
  esac
  if [ ! -f "$source" ]; then
    echo "dist: missing $source (for $place)" >&2
    missing=1
  fi
done
[ "$missing" = 0 ] || exit 1

rm -rf "$package" "$zip"
mkdir -p "$package"
for entry in "${shipped[@]}"; do
  read -r from place <<<"$entry"
  target="$package/$place"
  mkdir -p "$(dirname "$target")"
  case "$from" in
    build:*.dll | build:*.exe)
      # The debugging information goes beside the file; the file names it, so that a
      # debugger finds it there.
      source="$build_dir/${from#build:}"
      "$objcopy" --only-keep-debug "$source" "$target.debug"
      "$objcopy" --strip-debug --strip-unneeded "$source" "$target"
      (cd "$(dirname "$target")" && "$objcopy" --add-gnu-debuglink="$(basename "$target").debug" "$(basename "$target")")
      ;;
    build:*) cp "$build_dir/${from#build:}" "$target" ;;
    tree:*) cp "$root/${from#tree:}" "$target" ;;
    text:*) sed -e "s/@VERSION@/$version/g" -e 's/\r$//' -e 's/$/\r/' "$root/${from#text:}" >"$target" ;;
  esac
done

# One zip, the folder inside it.
python3 - "$out" "$name" <<'PY'
import os, sys, zipfile
out, name = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(os.path.join(out, name + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for folder, _, files in sorted(os.walk(os.path.join(out, name))):
        for f in sorted(files):
            path = os.path.join(folder, f)
            z.write(path, os.path.relpath(path, out))
PY
echo "The package is $zip (unpacked in $package); README.txt inside says how to install it."
