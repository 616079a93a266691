#!/usr/bin/env bash
# Builds the Windows pass (scripts/build-windows.sh) and runs its tests as
# Windows programs under wine, through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-win32}
bash scripts/build-windows.sh
export WINEPREFIX="$PWD/$BUILD_DIR/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# One wine server for the whole run instead of one per test program. Its
# helper processes start now, away from ctest's output pipes, which they
# would otherwise hold open.
wineserver -p
trap 'wineserver -k || true' EXIT
wine cmd.exe /c exit >/dev/null 2>&1 </dev/null
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" "$@"
