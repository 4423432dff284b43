#!/usr/bin/env bash
# Starts (or stops) the wine prefix a Windows test run uses.
#   scripts/wine-prefix.sh start FOLDER   creates the prefix when new, keeps a wineserver alive
#   scripts/wine-prefix.sh stop FOLDER    ends the wineserver and every wine process in it
# A persistent wineserver keeps services alive between programs and makes each start cost
# 0.1 s instead of 1 s; Debian's wrapper would otherwise end it 2 s after the last program.
set -euo pipefail
action=${1:?usage: wine-prefix.sh start|stop FOLDER}
export WINEPREFIX=$(realpath -m "${2:?usage: wine-prefix.sh start|stop FOLDER}")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

case $action in
  start)
    fresh=0
    [ -f "$WINEPREFIX/system.reg" ] || fresh=1
    mkdir -p "$WINEPREFIX"
    wineserver -p
    # wine's background processes must not inherit a caller's output pipe, or whoever reads
    # that pipe (CTest) waits for them to the end.
    wine wineboot >/dev/null 2>&1 </dev/null
    if [ $fresh = 1 ]; then
      # The first service manager of a new prefix starts without TEMP, so services would get
      # C:\windows folders; a second boot gives them the user's temporary folder.
      wine wineboot -r >/dev/null 2>&1 </dev/null
    fi
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "wine-prefix.sh: unknown action $action" >&2
    exit 2
    ;;
esac
