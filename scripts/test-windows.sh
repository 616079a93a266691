#!/usr/bin/env bash
# Builds the Windows pass (scripts/build-windows.sh) and runs its tests as
# Windows programs under wine, through ctest. The host program's tests and
# the test that both builds write the same bytes use the Linux build in
# $LINUX_BUILD_DIR (build/): its host program and test program are brought
# up to date first, and the whole Linux build is made when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-win32}
linux_dir=${LINUX_BUILD_DIR:-build}
if [ -f "$linux_dir/CMakeCache.txt" ]; then
  cmake --build "$linux_dir" -j "$(nproc)" --target cvdbrx_host_program test_tools
else
  BUILD_DIR=$linux_dir bash scripts/build.sh
fi
# Warnings fail the build here, as in scripts/test.sh: the build has none.
BUILD_DIR=$BUILD_DIR bash scripts/build-windows.sh -DCVDBRX_WERROR=ON \
  -DCVDBRX_LINUX_BUILD_DIR="$(cd "$linux_dir" && pwd)"
export WINEPREFIX="$(realpath -m "$BUILD_DIR")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# One wine server for the whole run instead of one per test program. Its
# helper processes start now, away from ctest's output pipes, which they
# would otherwise hold open. A server already running for the prefix (a
# run before this one, or a developer's) serves as well.
wineserver -p 2>/dev/null || true
trap 'wineserver -k || true' EXIT
wine cmd.exe /c exit >/dev/null 2>&1 </dev/null
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${CVDBRX_TEST_JOBS:-$(nproc)}" "$@"
