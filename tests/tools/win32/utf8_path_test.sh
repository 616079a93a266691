#!/bin/sh
# cvdbrx.exe writes, finds and checks an installation whose path the ANSI
# code page cannot hold: the command line and the settings files' names
# cross into the system as UTF-16.
#   utf8_path_test.sh WINDOWS_HOST
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
install="$dir/Büro ☃"
"$1" sample-install "$install" --records 2 >/dev/null
out=$("$1" --install-dir "$install" check --json)
case "$out" in
  *"\"data\":{\"path\":\"$install/Clientra\",\"found\":true}"*'"ready":true'*) echo "checked $install" ;;
  *) echo "not found or not ready: $out" >&2; exit 1 ;;
esac
