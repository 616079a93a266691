#!/bin/sh
# cvdbrx.exe speaks Windows: "/?" and "-?" ask for the help (of the program
# or of a command), --progress offers only the backends Windows has, and the
# console's progress line carries no escape codes, which a console without
# escape processing would show as text.
#   windows_speech_test.sh WINDOWS_HOST
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$*" >&2; exit 1; }

help=$("$1" --help)
runHelp=$("$1" run --help)
for ask in '/?' '-?'; do
  [ "$("$1" "$ask")" = "$help" ] || fail "$ask does not give the help"
  [ "$("$1" run "$ask")" = "$runHelp" ] || fail "run $ask does not give the help of run"
done
case "$help" in
  *"auto|tty|json|none"*) ;;
  *) fail "--progress values: $help" ;;
esac
# The options' texts offer no X11 (the exit codes' table, the same on both
# systems, still says what --progress x11 does where there is one).
options=$(printf '%s\n' "$help" | sed '/^exit codes/,$d')
case "$options" in
  *x11*|*X11*) fail "the help offers X11: $help" ;;
esac
code=0
err=$("$1" --progress x11 info 2>&1 >/dev/null) || code=$?
[ "$code" -eq 2 ] || fail "--progress x11: exit $code"
case "$err" in
  *"expected auto, tty, json or none, not 'x11'"*) ;;
  *) fail "--progress x11: $err" ;;
esac

"$1" sample-install "$dir/office" --records 2 >/dev/null
"$1" --progress tty --install-dir "$dir/office" run >/dev/null 2>"$dir/line"
LC_ALL=C grep -q "$(printf '\033')" "$dir/line" && fail "escape codes on the console line: $(od -c "$dir/line" | head)"
grep -q '100%' "$dir/line" || fail "no progress line: $(od -c "$dir/line" | head)"
echo "speaks Windows"
