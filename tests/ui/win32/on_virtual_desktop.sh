#!/usr/bin/env bash
# Runs a Windows test program on a virtual X server, in a wine prefix of its
# own whose programs share one wine desktop window: wine then draws the
# windows' frames and captions itself, as the system does, where no window
# manager runs. Usage: on_virtual_desktop.sh WINE PREFIX PROGRAM [ARGS...]
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  shift
  wine=$1
  shift
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
  fi
  "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
  # The desktop is chosen when the prefix's wine server starts: wait for the
  # one the set-up started to end.
  "$(dirname "$(command -v "$wine")")/wineserver" -w
  exec "$wine" "$@"
fi
wine=$1 prefix=$2
shift 2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The server's complaints go with the test's output (xvfb-run drops them).
exec xvfb-run -a -e /dev/stderr -s "-screen 0 1024x768x24" bash "$0" --inside "$wine" "$@"
