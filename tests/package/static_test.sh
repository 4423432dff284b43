#!/usr/bin/env bash
# The Debian package as files: lintian finds no error, no warning and no hardening gap; the
# unit's exposure as systemd rates it is 4.9 at most; the desktop entry is valid; the
# dependencies were computed from the binaries.
#
#   tests/package/static_test.sh PACKAGE
set -euo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
enter_namespaces "$@"

package=$(realpath "$1")
contents=$test_dir/contents

# Errors and warnings fail, and so do the hardening tags, whatever their severity.
lintian_clean() {
  local status=0
  lintian --fail-on error,warning --display-level '>=info' "$package" >"$log" 2>&1 || status=$?
  grep -v 'running with root privileges' "$log" | sed 's/^/  lintian: /'
  [ "$status" -eq 0 ] || fail "lintian: exit code $status"
  if grep -q 'hardening-' "$log"; then fail "lintian: a hardening gap"; fi
}

unit_exposure_low() {
  local rating
  dpkg-deb -x "$package" "$contents"
  rating=$(systemd-analyze security --offline=true \
    "$contents/lib/systemd/system/zupdatersvc.service" 2>&1 | grep 'Overall exposure level')
  echo "  systemd-analyze: $rating"
  systemd-analyze security --offline=true --threshold=49 \
    "$contents/lib/systemd/system/zupdatersvc.service" >/dev/null 2>&1 ||
    fail "the unit's exposure is above 4.9"
}

desktop_entry_valid() {
  desktop-file-validate "$contents/usr/share/applications/zlauncher.desktop" ||
    fail "the desktop entry is not valid"
}

depends_from_binaries() {
  local depends library
  depends=$(dpkg-deb -f "$package" Depends)
  for library in libc6 libstdc++6 libssl3 libqt6widgets6; do
    [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
  done
}

check "static: lintian finds no error, warning or hardening gap" lintian_clean
check "static: the unit's exposure is 4.9 at most" unit_exposure_low
check "static: the desktop entry is valid" desktop_entry_valid
check "static: Depends comes from the binaries" depends_from_binaries
