#!/usr/bin/env bash
# Makes the release packages, each named with the project's version, in
# packages/ (or OUT_DIR):
#   cvdbrx_VERSION_ARCH.deb     the Linux tree (CPack), installed under /usr
#   cvdbrx-VERSION-win32.zip    the Windows tree: cvdbrx.exe, the modules,
#                               the header, import libraries and docs
# Each is made from the installed tree of its build (docs/embedding.md
# lists it): the release build in build/ (or $BUILD_DIR) and the Windows
# build in build-win32/ (or $WINDOWS_BUILD_DIR), built first as
# scripts/build.sh and scripts/build-windows.sh build them.
#   scripts/package.sh [OUT_DIR]
# PACKAGE_SYSTEMS="linux windows" (the default) names which to make;
# PACKAGE_BUILD=0 packages the builds as they are, without building.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-packages}
mkdir -p "$out"
out=$(cd "$out" && pwd)
build_dir=${BUILD_DIR:-build}
windows_dir=${WINDOWS_BUILD_DIR:-build-win32}

for system in ${PACKAGE_SYSTEMS:-linux windows}; do
  case $system in
  linux) dir=$build_dir build=(env BUILD_DIR="$build_dir" BUILD_TYPE="${BUILD_TYPE:-Release}" bash scripts/build.sh) ;;
  windows) dir=$windows_dir build=(env BUILD_DIR="$windows_dir" bash scripts/build-windows.sh) ;;
  *) echo "package.sh: no system $system (linux, windows)" >&2; exit 2 ;;
  esac
  if [ "${PACKAGE_BUILD:-1}" != 0 ]; then
    "${build[@]}"
  fi
  [ -f "$dir/CPackConfig.cmake" ] || { echo "package.sh: $dir is not configured" >&2; exit 1; }
  # CPack stages the installed tree in a work folder of this run's own.
  work=$(mktemp -d "${TMPDIR:-/tmp}/cvdbrx-package.XXXXXX")
  if ! log=$(cpack --config "$dir/CPackConfig.cmake" -B "$work" 2>&1); then
    echo "$log" >&2
    rm -rf "$work"
    exit 1
  fi
  for f in "$work"/*.deb "$work"/*.zip; do
    [ -f "$f" ] || continue
    mv "$f" "$out/"
    echo "$out/$(basename "$f")"
  done
  rm -rf "$work"
done
