#!/usr/bin/env bash
# Builds the release build in build-perf/ (or $BENCH_BUILD_DIR) and runs every
# benchmark, one JSON line each, on stdout and into $BENCH_OUT (default
# build-perf/bench.jsonl). Scratch files go under $BENCH_DIR (default: a new
# directory under the system's temporary directory, removed afterwards).
#   scripts/bench.sh            everything at the sizes the figures use
#   BENCH_QUICK=1 scripts/bench.sh   small sizes, to check the programs run
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-perf}
mkdir -p "$build"
log=$build/bench-build.log
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCVDBRX_BENCH=ON &&
       cmake --build "$build" -j 6 --target bench_engine bench_cdx bench_reindex bench_run bench_journal \
         cvdbrx_host_program cvdbrx; } >"$log" 2>&1; then
  tail -30 "$log" >&2
  exit 1
fi
out=${BENCH_OUT:-$build/bench.jsonl}
scratch=${BENCH_DIR:-$(mktemp -d)}
trap '[ -z "${BENCH_DIR:-}" ] && rm -rf "$scratch"' EXIT
: >"$out"
run() { "$@" | tee -a "$out"; }
bin=$build/bin
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  run "$bin/bench_reindex" --records 20000 --dir "$scratch"
  run "$bin/bench_engine" --records 20000 --dir "$scratch"
  run "$bin/bench_engine" --records 20000 --dir "$scratch" --sort-memory 65536
  run "$bin/bench_cdx" 100000 "$scratch"
  run "$bin/bench_run" --records 20000 --dir "$scratch"
  run "$bin/bench_journal" --entries 20000 --journals 200
  exit 0
fi
# The reindex of one table, then the engine's build and pack alone, also
# with keys beyond the sort memory (an external merge in the scratch directory).
run "$bin/bench_reindex" --records 100000 --records 1000000 --dir "$scratch"
run "$bin/bench_engine" --records 100000 --records 1000000 --dir "$scratch"
run "$bin/bench_engine" --records 1000000 --dir "$scratch" --sort-memory $((16 << 20))
run "$bin/bench_cdx" 1000000 "$scratch"
run "$bin/bench_run" --dir "$scratch"
run "$bin/bench_journal"
