#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in four passes:
#   release     the release build in build/ (or $BUILD_DIR) and its tests;
#   sanitizers  the same suite built with AddressSanitizer and
#               UndefinedBehaviorSanitizer in build-asan/ (or $ASAN_BUILD_DIR);
#   fuzz        a short run of every fuzz target, side by side, when clang is
#               there (scripts/fuzz.sh ci);
#   windows     the 32-bit Windows build in build-win32/ (or
#               $WINDOWS_BUILD_DIR) and its tests under wine
#               (scripts/test-windows.sh; scripts/deps.sh installs the cross
#               compiler and wine when run as root).
# Every pass runs even when an earlier one failed; the command ends with one
# summary (each pass's tests passed, failed and skipped, the fuzz targets'
# runs and findings, each pass's time, and last the whole command's
# "N passed, N failed") and fails when any pass did.
# CVDBRX_TEST_SANITIZE=0 skips the sanitizer pass, CVDBRX_TEST_FUZZ=0 the fuzz
# run, CVDBRX_TEST_WINDOWS=0 the Windows pass (all for quick local runs; CI
# runs everything). docs/testing.md says what each pass catches.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Twice as many tests as cores: many wait (a process starting under wine, a
# run's settle wait), and the stress run proves the suite at this load.
test_jobs=${CVDBRX_TEST_JOBS:-$((jobs * 2))}
started=$SECONDS
results=$(mktemp -d "${TMPDIR:-/tmp}/cvdbrx-test-summary.XXXXXX")
# The tests' temporary folders go to memory when the machine has a tmpfs to
# spare: the crash sweeps create, rename and remove files by the hundred
# thousand, at half the cost there. CVDBRX_TEST_TMPDIR names another place.
tests_tmp=
if [ -n "${CVDBRX_TEST_TMPDIR:-}" ]; then
  export TMPDIR=$CVDBRX_TEST_TMPDIR
elif [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(df -Pk /dev/shm 2>/dev/null | awk 'NR==2 {print $4}')" -ge 2097152 ] 2>/dev/null &&
     tests_tmp=$(mktemp -d /dev/shm/cvdbrx-tests.XXXXXX); then
  export TMPDIR=$tests_tmp
fi
trap 'rm -rf "$results" ${tests_tmp:+"$tests_tmp"}' EXIT
passes=$results/passes
: >"$passes"

# record NAME STATE BUILD_SECONDS TEST_SECONDS RESULT_FILE
record() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$passes"; }
banner() { printf '\n== %s ==\n' "$1" >&2; }

# ctest_pass NAME DIR TIMEOUT BUILD_COMMAND...: builds, then runs the tests
# of DIR with a JUnit report for the summary.
ctest_pass() {
  local name=$1 dir=$2 timeout=$3
  shift 3
  banner "$name"
  local t0=$SECONDS
  if ! "$@"; then
    record "$name" "build failed" "$((SECONDS - t0))" - -
    return
  fi
  local t1=$SECONDS state=ok
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout "$timeout" \
     --output-junit "$results/$name.xml") || state="tests failed"
  record "$name" "$state" "$((t1 - t0))" "$((SECONDS - t1))" "$results/$name.xml"
}

# Warnings fail every build here: the build has none. The test builds carry
# line tables only (file and line in every report, a third less compiling).
# The release pass is the Release type a user picks first.
release_dir=${BUILD_DIR:-build}
case $release_dir in /*) release_abs=$release_dir ;; *) release_abs=$PWD/$release_dir ;; esac
ctest_pass release "$release_dir" 600 env BUILD_DIR="$release_dir" BUILD_TYPE=Release bash scripts/build.sh \
  -DCVDBRX_WERROR=ON -DCVDBRX_LINE_TABLES=ON

if [ "${CVDBRX_TEST_SANITIZE:-1}" != 0 ]; then
  asan_dir=${ASAN_BUILD_DIR:-build-asan}
  # Every executable is instrumented, so libraries loaded with dlopen find the
  # runtime already there: no LD_PRELOAD. The first report fails the test,
  # a leak included (also in the host program the crash tests run, after it
  # has unloaded the task library).
  export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
  # The benchmarks say nothing under a sanitizer; everything else is built
  # (at -O1 with line tables, the sanitizer build's own default).
  ctest_pass sanitizers "$asan_dir" 900 env BUILD_DIR="$asan_dir" bash scripts/build.sh \
    -DCVDBRX_SANITIZE=ON -DCVDBRX_BENCH=OFF -DCVDBRX_WERROR=ON
else
  record sanitizers skipped - - "CVDBRX_TEST_SANITIZE=0"
fi

if [ "${CVDBRX_TEST_FUZZ:-1}" != 0 ]; then
  banner fuzz
  t0=$SECONDS state=ok
  BUILD_DIR=$release_dir FUZZ_SUMMARY=$results/fuzz bash scripts/fuzz.sh ci || state="findings"
  fuzz_build=$(sed -n 's/^build //p' "$results/fuzz" 2>/dev/null)
  record fuzz "$state" - "$((SECONDS - t0 - ${fuzz_build:-0}))" "$results/fuzz"
else
  record fuzz skipped - - "CVDBRX_TEST_FUZZ=0"
fi

if [ "${CVDBRX_TEST_WINDOWS:-1}" != 0 ]; then
  windows_dir=${WINDOWS_BUILD_DIR:-build-win32}
  # Its host program and the bytes it writes are compared with the release
  # build's. test-windows.sh builds what is missing, then runs the tests.
  ctest_pass_windows() {
    banner windows
    local t0=$SECONDS
    if ! BUILD_DIR=$windows_dir bash scripts/build-windows.sh -DCVDBRX_WERROR=ON -DCVDBRX_LINE_TABLES=ON \
        -DCVDBRX_LINUX_BUILD_DIR="$release_abs"; then
      record windows "build failed" "$((SECONDS - t0))" - -
      return
    fi
    local t1=$SECONDS state=ok
    LINUX_BUILD_DIR=$release_dir BUILD_DIR=$windows_dir CVDBRX_TEST_JOBS=$test_jobs bash scripts/test-windows.sh \
      --timeout 600 --output-junit "$results/windows.xml" || state="tests failed"
    record windows "$state" "$((t1 - t0))" "$((SECONDS - t1))" "$results/windows.xml"
  }
  ctest_pass_windows
else
  record windows skipped - - "CVDBRX_TEST_WINDOWS=0"
fi

echo >&2
python3 scripts/test_summary.py "$passes" "$((SECONDS - started))"
