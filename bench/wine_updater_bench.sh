#!/usr/bin/env bash
# The Windows build of the updater service under wine, end to end under wrk over loopback:
# serverinfo.get, one connection per call, 50 connections:
#   ours  zupdatersvc.exe running as a service of wine's service manager, writing the records of
#         every request into its service log
#   (a)   the thread-per-connection Beast server of rpc_bench.exe, built for Windows as well and
#         run under the same wine, answering the same bytes without dispatch or logging
# Both pay wine's price for every socket call (much of it in the wineserver), so the ratio
# compares like with like. The contenders take turns for the rounds; each one's median round
# counts. CPU per call counts the contender's process and the wineserver during its turns.
#
#   bench/wine_updater_bench.sh   ROUNDS=3 SECONDS_PER_RUN=10 BUILD_DIR=build/windows-bench
#
# The run has a network namespace of its own (the service's port 17001 is fixed) and a wine
# prefix of its own in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZEMLO_BENCH_NAMESPACE:-}" != 1 ]; then
  ZEMLO_BENCH_NAMESPACE=1 exec unshare --net -- "$0" "$@"
fi
ip link set lo up
# shellcheck source=bench/bench_lib.sh
source bench/bench_lib.sh

rounds=${ROUNDS:-3}
duration=${SECONDS_PER_RUN:-10}
build=${BUILD_DIR:-build/windows-bench}
connections=50

scripts/setup.sh
cmake --preset windows -B "$build" -DZEMLO_BUILD_BENCH=ON -DZEMLO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target zupdatersvc rpc_bench

bench_begin wine-updater-bench
export WINEPREFIX="$work/prefix"
scripts/wine-prefix.sh start "$WINEPREFIX"
wine=(cmake/wine-run.sh)
cleanup_wine() {
  "${wine[@]}" net stop ZUpdaterSvc >/dev/null 2>&1 || true
  scripts/wine-prefix.sh stop "$WINEPREFIX"
  bench_cleanup
}
trap cleanup_wine EXIT
# The wineserver of this prefix: the one whose environment names it.
for pid in $(pgrep wineserver); do
  if tr '\0' '\n' <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
    wineserver_pid=$pid
  fi
done

body='{"id": 1, "method": "serverinfo.get", "params": []}'
write_wrk_script "$body"

# Ours first, installed from the prefix's program folder as a setup would: its reply is the
# bytes the reference answers.
program_dir="$WINEPREFIX/drive_c/Program Files/Zemlo"
mkdir -p "$program_dir"
cp "$build/updater/zupdatersvc.exe" "$program_dir/"
"${wine[@]}" 'C:\Program Files\Zemlo\zupdatersvc.exe' -INSTALL -SILENT
"${wine[@]}" net start ZUpdaterSvc >/dev/null
for _ in $(seq 100); do
  updater_call "$body" "$work/reply.json" 2>/dev/null && break
  sleep 0.1
done
grep -q '"error": null' "$work/reply.json" || {
  echo "zupdatersvc.exe does not answer:" >&2
  cat "$work/reply.json" >&2
  exit 1
}
updater_pid=$(pgrep -n -f 'zupdatersvc\.exe')

start_server "$work/reference.out" "${wine[@]}" "$build/bench/rpc_bench.exe" reference \
  "Z:${work//\//\\}\\reply.json"
port=${port%$'\r'} # wine's console writes CR LF
reference_pid=$server_pid
expect_reference_reply "$port" "$body"

echo
echo "== $connections connections, one connection per call, $rounds rounds of ${duration}s, both under wine"
echo "round contender calls/s p99-ms errors calls CPU-us/call"
for round in $(seq "$rounds"); do
  result=$(run_turn ours "$updater_port" /rpc/ "$connections" "$duration" "$updater_pid" \
    "$wineserver_pid")
  echo "$round ours $result"
  result=$(run_turn reference "$port" /rpc/ "$connections" "$duration" "$reference_pid" \
    "$wineserver_pid")
  echo "$round reference $result"
done

"${wine[@]}" net stop ZUpdaterSvc >/dev/null
print_against_reference "median rounds; zupdatersvc.exe stopped through the service manager" \
  "ours (zupdatersvc.exe, service)" "(a) thread per connection (.exe)"
