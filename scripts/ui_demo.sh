#!/usr/bin/env bash
# Sets up the machine, builds the optimised UI library demo zuidemo and shows it on the desktop:
# a form of the library's controls with its texts in three languages. Ctrl+click on a text
# opens the language editor on it. The texts are kept in the language file given as the first
# argument (default: zuidemo.ini in the user's data folder), made from the demo's own on the
# first run, so changes made in the editor last.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zuidemo
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "ui_demo: no display; run it on a desktop, or under xvfb-run to try it headless" >&2
  exit 1
fi
texts=${1:-${XDG_DATA_HOME:-$HOME/.local/share}/zuidemo/zuidemo.ini}
mkdir -p "$(dirname "$texts")"
exec build/release/demo/zuidemo "$texts"
