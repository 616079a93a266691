#!/bin/sh
# The C host against the task library: a sample installation written by the
# host program, the C host copied into it (the library looks for the
# product file beside its host), each scenario run in its own process.
#   edge_host_test.sh HOST_PROGRAM C_HOST LIBRARY ENGINE [RUNNER]
# RUNNER starts a Windows program (wine with the build's prefix). ENGINE
# "-": the engine is linked into the library (Windows), so the host makes
# no context of its own.
set -eu
host=$1 chost=$2 library=$3 engine=$4 runner=${5:-}
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
"$host" --progress none sample-install "$dir/office" --records 2 >/dev/null
cp "$chost" "$dir/office/"
run="$dir/office/$(basename "$chost")"
if [ -n "$runner" ]; then
  # The Windows paths of the library and the engine.
  library=$(winepath -w "$library" 2>/dev/null)
  [ "$engine" = - ] || engine=$(winepath -w "$engine" 2>/dev/null)
fi
for scenario in bad-arguments held-owner read-only-owner unopenable-log; do
  if ! out=$($runner "$run" "$library" "$engine" $scenario 2>&1); then
    echo "$scenario: the host did not survive or saw a wrong result:" >&2
    echo "$out" >&2
    exit 1
  fi
  case "$out" in
    *"survived $scenario"*) echo "survived $scenario" ;;
    *) echo "$scenario: $out" >&2; exit 1 ;;
  esac
done
