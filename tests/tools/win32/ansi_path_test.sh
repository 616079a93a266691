#!/bin/sh
# cvdbrx.exe on an installation in folders named in the ANSI code page, as
# the suite's own installer names them: the settings are written in that
# code page (cp1252: one byte for each of ü, ß, é), the check finds every
# directory they name and the whole tune-up runs there. A folder the code
# page cannot hold is refused before anything is written, with the reason.
#   ansi_path_test.sh WINDOWS_HOST
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$*" >&2; exit 1; }

install="$dir/Büro Daten Straße é"
"$1" sample-install "$install" --records 2 >/dev/null
ini="$install/Corvantis.ini"
LC_ALL=C grep -q "$(printf 'B\374ro Daten Stra\337e \351')" "$ini" || fail "settings not in cp1252: $(od -c "$ini" | head -5)"
LC_ALL=C grep -q "Büro" "$ini" && fail "settings in UTF-8"

out=$("$1" --install-dir "$install" check --json)
case "$out" in
  *'"ready":true'*) ;;
  *) fail "not ready: $out" ;;
esac
code=0
out=$("$1" --progress none --install-dir "$install" run --json) || code=$?
[ "$code" -eq 0 ] || fail "run exit $code: $out"
printf '%s' "$out" | grep -qF '"result":0' || fail "run: $out"
# Shown in UTF-8, with the system's separator.
printf '%s' "$out" | grep -qF 'Straße é\\Clientra' || fail "data directory not shown as it is: $out"
# The log names the table it could not treat with backslashes throughout.
log="$install/Common/CLTUNEUP.TXT"
LC_ALL=C grep -qF 'Clientra\CLIENTS.DBF' "$log" || fail "the log's path: $(cat "$log")"
LC_ALL=C grep -q 'Unable to open .*/' "$log" && fail "'/' in the log's path: $(cat "$log")"
echo "tuned up $install"

# A settings file in UTF-16 can name a folder the code page cannot hold:
# the run is refused before the library is called, with the reason.
mkdir "$install/Clientra ☃"
python3 - "$ini" <<'PY'
import sys
text = open(sys.argv[1], "rb").read().decode("cp1252").replace("\\Clientra", "\\Clientra \u2603")
open(sys.argv[1], "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
PY
code=0
"$1" --progress none --install-dir "$install" run >/dev/null 2>"$dir/err" || code=$?
[ "$code" -eq 3 ] || fail "run on settings naming a folder cp1252 cannot hold: exit $code: $(cat "$dir/err")"
grep -qF "holds characters the system's ANSI code page cannot" "$dir/err" || fail "no reason: $(cat "$dir/err")"
echo "refused settings naming $install/Clientra ☃"

bad="$dir/Büro ☃"
code=0
"$1" sample-install "$bad" >/dev/null 2>"$dir/err" || code=$?
[ "$code" -eq 2 ] || fail "sample-install of a folder cp1252 cannot hold: exit $code"
grep -qF "'$bad' holds characters the system's ANSI code page" "$dir/err" || fail "no reason: $(cat "$dir/err")"
[ ! -e "$bad" ] || fail "$bad was written"
code=0
"$1" --install-dir "$bad" check >/dev/null 2>"$dir/err" || code=$?
[ "$code" -eq 2 ] || fail "--install-dir of a folder cp1252 cannot hold: exit $code"
echo "refused $bad"
