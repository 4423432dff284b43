#!/usr/bin/env bash
# Sets up the machine, builds the given preset and runs all its tests; without one, the Linux
# debug build (dev) and then the Windows cross build (windows), whose tests run under wine in a
# prefix of the build's own.
set -euo pipefail
cd "$(dirname "$0")/.."

test_preset() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = windows ]; then
    # Message boxes go to standard error, as they do where no one sits at the screen.
    (
      unset DISPLAY WAYLAND_DISPLAY
      export WINEPREFIX=$PWD/build/windows/wineprefix
      scripts/wine-prefix.sh start "$WINEPREFIX"
      trap 'scripts/wine-prefix.sh stop "$WINEPREFIX"' EXIT
      ctest --preset windows -j "$(nproc)"
    )
  else
    ctest --preset "$preset" -j "$(nproc)"
  fi
}

scripts/setup.sh
if [ $# -eq 0 ]; then
  test_preset dev
  test_preset windows
else
  test_preset "$1"
fi
