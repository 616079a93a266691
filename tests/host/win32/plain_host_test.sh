#!/bin/sh
# The task library loaded as the suite's scheduler loads it: a C host built
# apart (plain_host.c), run from an installation's folder, not the
# library's, loads cvdbrx.dll by its full path with plain LoadLibrary and
# runs the tune-up there. The run's log entry shows it found the
# installation beside the host.
#   plain_host_test.sh WINDOWS_HOST PLAIN_HOST_EXE LIBRARY WINE_COMMAND...
set -eu
host=$1 plain=$2 library=$3
shift 3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$host" sample-install "$dir/inst" --records 2 >/dev/null
cp "$plain" "$dir/inst/scheduler.exe"
# Started from a folder that holds neither the library nor anything of it.
cd "$dir"
# The library by its full Windows path (wine's Z: is the root).
winlib="Z:$(printf '%s' "$library" | tr / '\\')"
out=$("$@" "$dir/inst/scheduler.exe" "$winlib" 2>&1) || { echo "the host failed: $out" >&2; exit 1; }
echo "$out"
# Without an engine context from the host no table is opened: nothing is
# updated (1), and the log says so.
case "$out" in
  *"tasks 1, DoTask 1"*) ;;
  *) echo "the task did not run as expected" >&2; exit 1 ;;
esac
log=$(find "$dir/inst" -iname cltuneup.txt | head -n 1)
[ -n "$log" ] && [ -s "$log" ] || { echo "no tune-up log entry under $dir/inst" >&2; exit 1; }
grep -q "No Clientra Files Updated" "$log" || { echo "unexpected log: $(cat "$log")" >&2; exit 1; }
