#!/usr/bin/env bash
# Starts (or stops) the wine prefix a Windows test run uses.
#   scripts/wine-prefix.sh start FOLDER   creates the prefix when new, keeps a wineserver alive
#   scripts/wine-prefix.sh stop FOLDER    ends the wineserver and every wine process in it
# A persistent wineserver keeps services alive between programs and makes each start cost
# 0.1 s instead of 1 s; Debian's wrapper would otherwise end it 2 s after the last program.
# The prefix's desktop gets the caller's DISPLAY, or none: a program can show windows only when
# the prefix was started with a display (one started without it stays without it).
set -euo pipefail
action=${1:?usage: wine-prefix.sh start|stop FOLDER}
export WINEPREFIX=$(realpath -m "${2:?usage: wine-prefix.sh start|stop FOLDER}")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# wine's background processes must not inherit a caller's output pipe, or whoever reads that
# pipe (CTest) waits for them to the end.
boot() { wine wineboot >/dev/null 2>&1 </dev/null; }

case $action in
  start)
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      # The service manager of a new prefix starts without TEMP, so its services would get
      # C:\windows folders; the one of a second wine session gets the user's temporary folder.
      boot
      wineserver -k
      wineserver -w
    fi
    wineserver -p
    boot
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "wine-prefix.sh: unknown action $action" >&2
    exit 2
    ;;
esac
