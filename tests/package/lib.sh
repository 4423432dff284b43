# shellcheck shell=bash disable=SC2034
# Shared by the packaging tests (sourced). Each test script runs itself again in mount, network
# and PID namespaces of its own, in a temporary folder whose writes go to a tmpfs there, and works
# on an overlay of this machine's root: what a test installs or starts never reaches the machine.
#
# A test script calls `enter_namespaces "$@"` first, then `check NAME FUNCTION` for each of its
# steps in order: "PASS NAME" or "FAIL NAME" with the reason. A failed step ends the script,
# since the steps after it stand on what it left.

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Ends the step with the reason.
fail() {
  echo "  $*" >&2
  exit 1
}

# Runs the calling script again in new namespaces, in a temporary folder that is removed
# afterwards; sets $test_dir to that folder, a tmpfs, inside, and $log to a file there.
enter_namespaces() {
  if [ -z "${ZEMLO_PACKAGE_TEST_DIR:-}" ]; then
    local folder status=0
    folder=$(mktemp -d "${TMPDIR:-/tmp}/zemlo-package-test-XXXXXX")
    # shellcheck disable=SC2064 # the folder is known now
    trap "rm -rf '$folder'" EXIT
    trap 'exit 143' TERM INT
    # --kill-child: a test ended from outside (a time limit) takes its namespaces with it.
    ZEMLO_PACKAGE_TEST_DIR=$folder unshare --mount --propagation private --net --pid --fork \
      --mount-proc --kill-child "$0" "$@" || status=$?
    exit "$status"
  fi
  test_dir=$ZEMLO_PACKAGE_TEST_DIR
  log=$test_dir/log
  mount -t tmpfs -o mode=0700 zemlo-package-test "$test_dir"
  ip link set lo up
}

# The package to test and the newer one to upgrade to, from the arguments $1 and $2: sets
# $package, $newer, $version and $newer_version.
take_packages() {
  package=$(realpath "$1")
  newer=$(realpath "$2")
  version=$(dpkg-deb -f "$package" Version)
  newer_version=$(dpkg-deb -f "$newer" Version)
}

# Runs a step in a subshell, which `fail` ends.
check() {
  local name=$1
  shift
  if ("$@"); then
    echo "PASS $name"
  else
    echo "FAIL $name"
    exit 1
  fi
}

# An overlay of / at $1/root whose writes go to $1 (in the test's tmpfs); prints the root.
overlay_root() {
  local folder=$1
  mkdir -p "$folder/upper" "$folder/work" "$folder/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$folder/upper,workdir=$folder/work" \
    "$folder/root"
  echo "$folder/root"
}

# The version after $1: its last number plus one.
next_version() {
  local IFS=.
  local -a parts
  read -ra parts <<<"$1"
  parts[-1]=$((parts[-1] + 1))
  echo "${parts[*]}"
}

# The member at the path $2 of the JSON document on standard input ("result.meta.version",
# "error.cls"), as JSON.
json_member() {
  python3 -c '
import json, sys
value = json.load(sys.stdin)
for key in sys.argv[1].split("."):
    value = value.get(key) if isinstance(value, dict) else None
print(json.dumps(value))' "$1"
}

# A JSON-RPC request's body: method $1, params $2 (JSON).
rpc_body() {
  printf '{"id": 1, "method": "%s", "params": %s}' "$1" "$2"
}

# Waits until command "$@" succeeds, trying every 0.1 s for at most $wait_tries times (default
# 300); false when it never did.
wait_until() {
  local tries=${wait_tries:-300}
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}
