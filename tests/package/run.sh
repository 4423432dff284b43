#!/usr/bin/env bash
# The packaging tests, beside each other, each in namespaces of its own:
# - static_test.sh: lintian, the unit's exposure rating, the desktop entry, the dependencies;
# - overlay_test.sh: install, run, upgrade, remove and purge in a chroot on an overlay of /;
# - systemd_test.sh: the same package under a real systemd in a container on such an overlay.
#
#   tests/package/run.sh [PACKAGE]
#
# PACKAGE is the .deb to test; without it scripts/package.sh builds it first. The package to
# upgrade to, of the next version, is built here by scripts/package.sh (ZEMLO_VERSION) into the
# run's own folder: only the version header's users are compiled again. Root only (mounts,
# namespaces, chroot); ends with "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tests/package/lib.sh
source tests/package/lib.sh

run_dir=
cleanup() { [ -z "$run_dir" ] || rm -rf "$run_dir"; }
trap cleanup EXIT

# Runs test script $1 (with the arguments after it) in the background, its output to a log.
start_test() {
  local name=$1
  shift
  (
    local start=$SECONDS status=0
    # Each takes well under a minute alone; the limit only ends one that hangs.
    timeout 600 "tests/package/${name}_test.sh" "$@" >"$run_dir/$name.log" 2>&1 || status=$?
    echo "($name: $((SECONDS - start)) s)" >>"$run_dir/$name.log"
    exit "$status"
  ) &
  pids[$name]=$!
}

# Waits for test $1 and prints its output; a test that failed without saying which step failed
# gets a FAIL line of its own.
finish_test() {
  local name=$1 status=0
  wait "${pids[$name]}" || status=$?
  cat "$run_dir/$name.log"
  if [ "$status" -ne 0 ] && ! grep -q '^FAIL ' "$run_dir/$name.log"; then
    echo "FAIL $name: exit code $status"
  fi
}

# Runs the tests on package $1: the static one while the newer package is built, then the
# others beside each other.
run_tests() {
  local package=$1 next newer
  declare -A pids=()
  next=$(next_version "$(dpkg-deb -f "$package" Version)")
  newer=$run_dir/newer/zemlo_${next}_amd64.deb
  start_test static "$package"
  echo "package tests: building the newer package $next to upgrade to"
  if ! ZEMLO_VERSION=$next ZEMLO_PACKAGE_DIR=$run_dir/newer scripts/package.sh deb \
    >"$run_dir/newer.log" 2>&1; then
    tail -n 40 "$run_dir/newer.log"
    finish_test static
    echo "FAIL the newer package $next could not be built"
    return
  fi
  start_test overlay "$package" "$newer"
  start_test systemd "$package" "$newer"
  finish_test static
  finish_test overlay
  finish_test systemd
}

main() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "package tests: skipped, they need root (mounts, namespaces, chroot)"
    echo "0 passed, 0 failed, 3 skipped"
    return 0
  fi
  local package passed failed
  if [ $# -gt 0 ]; then
    package=$(realpath "$1")
  else
    scripts/package.sh deb
    package=$PWD/build/packages/zemlo_$(head -n 1 VERSION)_amd64.deb
  fi
  run_dir=$(mktemp -d "${TMPDIR:-/tmp}/zemlo-package-tests-XXXXXX")
  run_tests "$package" | tee "$run_dir/output"
  passed=$(grep -c '^PASS ' "$run_dir/output" || true)
  failed=$(grep -c '^FAIL ' "$run_dir/output" || true)
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

main "$@"
