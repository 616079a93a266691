#!/usr/bin/env bash
# Cross-builds the Windows modules and their tests into build-win32/ (or
# $BUILD_DIR) with the mingw-w64 toolchain, and makes the wine prefix the
# tests run in.
set -euo pipefail
cd "$(dirname "$0")/.."
WINDOWS=1 bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build-win32}
# A build configured when the compiler's run-time was a shared DLL keeps
# those link flags in its cache: it is configured afresh (its objects stay).
if grep -qs -- '-shared-libgcc' "$BUILD_DIR/CMakeCache.txt"; then rm "$BUILD_DIR/CMakeCache.txt"; fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DCVDBRX_BENCH=OFF "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
export WINEPREFIX="$(realpath -m "$BUILD_DIR")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # No display: wine makes the prefix without one.
  DISPLAY= wineboot -i >/dev/null 2>&1
  wineserver -w
fi
