#!/usr/bin/env bash
# Sets up the machine, builds the given preset (default: dev) and runs all its tests.
# The windows preset's tests run under wine, in a prefix of the build's own.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
if [ "$preset" = windows ]; then
  # Message boxes go to standard error, as they do where no one sits at the screen.
  unset DISPLAY WAYLAND_DISPLAY
  export WINEPREFIX=$PWD/build/windows/wineprefix
  scripts/wine-prefix.sh start "$WINEPREFIX"
  trap 'scripts/wine-prefix.sh stop "$WINEPREFIX"' EXIT
fi
ctest --preset "$preset" -j "$(nproc)"
