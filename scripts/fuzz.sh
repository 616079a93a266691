#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan on) in build-fuzz/
# (or $FUZZ_BUILD_DIR) and runs each on its corpus, seeded from the reference
# fixtures and a sample installation.
#   scripts/fuzz.sh ci        20 seconds a target (the test command runs this)
#   scripts/fuzz.sh release   30 minutes a target (before a release)
#   FUZZ_SECONDS=N overrides the time; FUZZ_TARGETS="a b" picks targets.
# A crash leaves its input in build-fuzz/crashes/ and fails the script; turn
# it into a regression test before fixing it.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-ci}
case "$mode" in
  ci) seconds=${FUZZ_SECONDS:-20} ;;
  release) seconds=${FUZZ_SECONDS:-1800} ;;
  *) echo "usage: scripts/fuzz.sh ci|release" >&2; exit 2 ;;
esac
if ! command -v clang++-14 >/dev/null; then
  echo "fuzz: clang++-14 is missing (scripts/deps.sh installs it); skipped" >&2
  exit 0
fi
build=${FUZZ_BUILD_DIR:-build-fuzz}
# The build type's -O2, not the sanitizer build's -O1: a run has a fixed
# time, and at -O2 most targets try more inputs in it (up to a quarter
# more), while the targets compile as fast either way. Line tables only,
# as in the sanitizer build.
build_start=$SECONDS
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCVDBRX_FUZZ=ON -DCVDBRX_SANITIZE=ON -DCVDBRX_WERROR=ON \
  -DCVDBRX_TESTS=OFF -DCVDBRX_BENCH=OFF -DCVDBRX_OPTIMIZE= -DCVDBRX_LINE_TABLES=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_all
[ -n "${FUZZ_SUMMARY:-}" ] && echo "build $((SECONDS - build_start))" >"$FUZZ_SUMMARY"

fixtures=${CVDBRX_FIXTURES_DIR:-tests/fixtures}/xbase
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{fuzz_journal_load,fuzz_table_header,fuzz_index_pages,fuzz_expression,fuzz_settings_file,fuzz_service_response,fuzz_key_plan}
# The sample installation comes from the release build's host program (the
# task library does not link under clang's sanitizer as a shared library).
sample="$build/sample-install"
rm -rf "$sample"
host=${CVDBRX_HOST:-${BUILD_DIR:-build}/bin/cvdbrx}
if [ -x "$host" ]; then
  "$host" sample-install "$sample" --records 8 >/dev/null
else
  echo "fuzz: no host program at $host; seeds from the fixtures only" >&2
  mkdir -p "$sample/Clientra"
fi
find "$sample" -iname '*.jn1' -exec cp {} "$seeds/fuzz_journal_load/" \;
for f in "$fixtures"/*.dbf "$fixtures"/*.DBF "$sample"/Clientra/*.DBF; do
  [ -f "$f" ] && head -c 4096 "$f" > "$seeds/fuzz_table_header/$(basename "$f").hdr"
done
for f in "$fixtures"/*.cdx "$sample"/Clientra/*.CDX; do
  [ -f "$f" ] && cp "$f" "$seeds/fuzz_index_pages/"
done
i=0
for e in 'UPPER(NAME)' 'NAME+STR(AMOUNT,10,2)' 'DTOS(BORN)' 'IIF(ACTIVE,"Y","N")' \
         'SUBSTR(NAME,1,5)+LEFT(NAME,2)' 'AMOUNT*2>100 .AND. .NOT. DELETED()' 'TRIM(NAME)+"x"'; do
  printf '%s' "$e" > "$seeds/fuzz_expression/seed$((i++))"
done
i=0
for f in "$sample"/*.ini "$sample"/Common/*.ini "$sample"/cvdbrx.conf; do
  [ -f "$f" ] && { printf 'GlobalOptions|CurrYearDirectory\n'; cat "$f"; } > "$seeds/fuzz_settings_file/seed$((i++))"
done
printf '<?xml version="1.0" ?><qdbapi><action>API_AddRecord</action><errcode>0</errcode><errtext>No error</errtext><rid>17</rid></qdbapi>' \
  > "$seeds/fuzz_service_response/ok"
printf 'SMITH JANE  TX1  -1234.50   42 1.50000019991231T\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\002\005\003\004' \
  > "$seeds/fuzz_key_plan/record"
printf '<qdbapi><errcode>83</errcode><errtext>Invalid ticket</errtext></qdbapi>' > "$seeds/fuzz_service_response/error"

all="fuzz_journal_load fuzz_table_header fuzz_index_pages fuzz_expression fuzz_settings_file fuzz_service_response"
# Compiled key plans against the interpreter (random records and expressions).
all="$all fuzz_key_plan"
ci=$all
[ "$mode" = ci ] && default=$ci || default=$all
mkdir -p "$build/crashes"
# The targets run side by side, as many at a time as there are cores; each
# gets its own seconds. FUZZ_SUMMARY=FILE gets the build's seconds, then a
# line per target: name, runs, findings (0 or 1, or "skipped").
run_target() {
  local t=$1
  if [ ! -x "$build/bin/$t" ]; then
    echo "fuzz: $t not built; skipped" >&2
    echo "$t 0 skipped" >"$build/$t.result"
    return 0
  fi
  local corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  local found=0
  if ! "$build/bin/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/crashes/$t-" "$corpus" "$seeds/$t" 2>"$build/$t.log"; then
    found=1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)
  echo "$t ${runs:-0} $found" >"$build/$t.result"
  return $found
}
targets=${FUZZ_TARGETS:-$default}
echo "fuzz: $(echo $targets | wc -w) targets for ${seconds}s each, $(nproc) at a time" >&2
rm -f "$build"/*.result
pids=()
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  run_target "$t" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
failed=0
for t in $targets; do
  [ -f "$build/$t.result" ] || continue
  read -r name runs found <"$build/$t.result"
  if [ "$found" = 1 ]; then
    echo "fuzz: $t found a crash (see $build/$t.log and $build/crashes/)" >&2
    tail -40 "$build/$t.log" >&2
    failed=1
  fi
  case $found in
    0) echo "fuzz: $t $runs runs, no finding" >&2 ;;
    1) echo "fuzz: $t $runs runs, 1 finding" >&2 ;;
  esac
  [ -n "${FUZZ_SUMMARY:-}" ] && echo "$name $runs $found" >>"$FUZZ_SUMMARY"
done
exit $failed
