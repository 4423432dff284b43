#!/usr/bin/env bash
# Sets up the machine, builds the optimised programs and runs the main job: the updater service
# zupdatersvc in the foreground on http://127.0.0.1:17001/ until Ctrl+C (or SIGTERM) stops it.
# Linux has no Windows Installer, so the msiexec.exe test double stands in for it on PATH.
# The service installs only packages a publisher of its trust policy signed: the first run makes
# a demo publisher (a CA and a signer), a small package signed by it (build/demo-signing/
# signed.msi, unsigned as package.msi) and a policy trusting it, and the service reads that
# policy instead of /etc/zemlo/updater.ini.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zupdatersvc zlauncher

signing=$PWD/build/demo-signing
# The material's certificates last two days: made anew once they are a day old.
if [ -z "$(find "$signing/updater.ini" -mmin -1440 2>/dev/null)" ]; then
  rm -rf "$signing"
  scripts/make-signing-material.sh "$signing" >/dev/null
fi

export PATH="$PWD/tests/updater:$PATH"
if [ "$(id -u)" -eq 0 ]; then
  logs=${LOGS_DIRECTORY:-/var/log/zemlo}
else
  logs="${LOGS_DIRECTORY:-${TMPDIR:-/tmp}/logs}"
fi
echo "zupdatersvc: listening on http://127.0.0.1:17001/ (Ctrl+C stops it); logs in ${logs%/}/"
echo "zupdatersvc: trusts the demo publisher of $signing/updater.ini"
exec build/release/updater/zupdatersvc "-POLICY=$signing/updater.ini"
