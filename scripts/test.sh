#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the release
# build in build/ (or $BUILD_DIR), then the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ (or
# $ASAN_BUILD_DIR), then a short run of every fuzz target when clang is there,
# then the Windows pass: the 32-bit Windows build in build-win32/ (or
# $WINDOWS_BUILD_DIR) and its tests under wine (scripts/test-windows.sh;
# scripts/deps.sh installs the cross compiler and wine when run as root).
# CVDBRX_TEST_SANITIZE=0 skips the sanitizer pass, CVDBRX_TEST_FUZZ=0 the fuzz
# run, CVDBRX_TEST_WINDOWS=0 the Windows pass (all for quick local runs; CI
# runs everything).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Warnings fail the build here: the build has none.
bash scripts/build.sh -DCVDBRX_WERROR=ON
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$jobs" --timeout 600)

if [ "${CVDBRX_TEST_SANITIZE:-1}" != 0 ]; then
  asan_dir=${ASAN_BUILD_DIR:-build-asan}
  # The benchmarks say nothing under a sanitizer; everything else is built.
  BUILD_DIR=$asan_dir bash scripts/build.sh -DCVDBRX_SANITIZE=ON -DCVDBRX_BENCH=OFF -DCVDBRX_WERROR=ON
  # Every executable is instrumented, so libraries loaded with dlopen find the
  # runtime already there: no LD_PRELOAD. The first report fails the test,
  # a leak included (also in the host program the crash tests run, after it
  # has unloaded the task library).
  export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
  (cd "$asan_dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
fi

if [ "${CVDBRX_TEST_FUZZ:-1}" != 0 ] && [ -f scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh ci
fi

if [ "${CVDBRX_TEST_WINDOWS:-1}" != 0 ]; then
  # Its host program and the bytes it writes are compared with the release
  # build's.
  LINUX_BUILD_DIR=${BUILD_DIR:-build} BUILD_DIR=${WINDOWS_BUILD_DIR:-build-win32} \
    bash scripts/test-windows.sh
fi
