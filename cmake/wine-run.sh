#!/usr/bin/env bash
# Runs a Windows program under wine, quietly and without a window unless DISPLAY is set.
# WINEPREFIX comes from the caller (scripts/wine-prefix.sh sets one up per run).
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the wine prefix of this run (scripts/wine-prefix.sh)}"
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec /usr/lib/wine/wine64 "$@"
