#!/usr/bin/env bash
# The stress run: the whole release pass and the whole Windows pass, each
# run ROUNDS times in a row (default 3) with twice as many tests at once as
# there are cores. Every round must pass; a test that fails once is flaky and
# is mended at its cause. Needs the builds scripts/test.sh makes (build/ and
# build-win32/, or $BUILD_DIR and $WINDOWS_BUILD_DIR).
#   scripts/stress.sh                 both passes
#   STRESS_PASSES=release scripts/stress.sh
set -uo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-3}
jobs=$(( $(nproc) * 2 ))
release_dir=${BUILD_DIR:-build}
windows_dir=${WINDOWS_BUILD_DIR:-build-win32}
failed=0
for pass in ${STRESS_PASSES:-release windows}; do
  for round in $(seq "$rounds"); do
    start=$SECONDS
    case $pass in
      release)
        (cd "$release_dir" && ctest -j "$jobs" --timeout 600 --output-on-failure) >"$release_dir/stress-$round.log" 2>&1
        rc=$? log=$release_dir/stress-$round.log ;;
      windows)
        # As the Windows pass runs them: one wine server for the round.
        (export WINEPREFIX="$(realpath -m "$windows_dir")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
         wineserver -p 2>/dev/null || true
         wine cmd.exe /c exit >/dev/null 2>&1 </dev/null
         ctest --test-dir "$windows_dir" -j "$jobs" --timeout 600 --output-on-failure
         rc=$?
         wineserver -k 2>/dev/null || true
         exit $rc) >"$windows_dir/stress-$round.log" 2>&1
        rc=$? log=$windows_dir/stress-$round.log ;;
      *) echo "stress: no pass named $pass" >&2; exit 2 ;;
    esac
    summary=$(grep -E 'tests passed|tests failed out of' "$log" | tail -1)
    echo "stress: $pass round $round: ${summary:-no result} ($((SECONDS - start)) s, -j $jobs)"
    if [ "$rc" != 0 ]; then
      failed=1
      sed -n '/The following tests FAILED/,$p' "$log"
    fi
  done
done
exit $failed
