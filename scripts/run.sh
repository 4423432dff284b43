#!/usr/bin/env bash
# Sets up the machine, builds the optimised programs and runs the main job: the updater service
# zupdatersvc in the foreground on http://127.0.0.1:17001/ until Ctrl+C (or SIGTERM) stops it.
# Linux has no Windows Installer, so the msiexec.exe test double stands in for it on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zupdatersvc zlauncher

export PATH="$PWD/tests/updater:$PATH"
logs="${TMPDIR:-/tmp}"
echo "zupdatersvc: listening on http://127.0.0.1:17001/ (Ctrl+C stops it); logs in ${logs%/}//logs/"
exec build/release/updater/zupdatersvc
