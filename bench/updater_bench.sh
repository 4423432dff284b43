#!/usr/bin/env bash
# The updater service end to end under wrk over loopback: serverinfo.get, one connection per
# call (the service closes after each response; wrk sends "Connection: close" and reconnects),
# 50 connections:
#   ours  zupdatersvc, the release build as it runs as a service, writing the records of every
#         request into its service log
#   (a)   the minimal thread-per-connection Beast server of rpc_bench answering the same bytes,
#         no dispatch or logging
# in rounds that take turns, so a busy moment of the machine does not land on one contender
# only; each contender's median round counts. Besides calls/s and p99 it reports the CPU time
# the server used per call (from /proc), which depends far less on what else the machine does.
#
#   bench/updater_bench.sh        ROUNDS=3 SECONDS_PER_RUN=10 BUILD_DIR=build/release by default
#
# zupdatersvc listens on its fixed port 17001, which must be free.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/bench_lib.sh
source bench/bench_lib.sh

rounds=${ROUNDS:-3}
duration=${SECONDS_PER_RUN:-10}
build=${BUILD_DIR:-build/release}
connections=50

bench_build "$build" zupdatersvc rpc_bench
bench="$build/bench/rpc_bench"

bench_begin updater-bench
body='{"id": 1, "method": "serverinfo.get", "params": []}'
write_wrk_script "$body"

# Ours first: its reply is the bytes the reference answers.
start_updater "$build/updater/zupdatersvc"
updater_call "$body" "$work/reply.json"
grep -q '"error": null' "$work/reply.json" || {
  cat "$work/reply.json" >&2
  exit 1
}
start_server "$work/reference.out" "$bench" reference "$work/reply.json"
reference_port=$port
reference_pid=$server_pid
expect_reference_reply "$reference_port" "$body"

echo
echo "== $connections connections, one connection per call, $rounds rounds of ${duration}s"
echo "round contender calls/s p99-ms errors calls CPU-us/call"
ours_total=2 # the calls that checked the service is up and fetched the reply
for round in $(seq "$rounds"); do
  result=$(run_turn ours "$updater_port" /rpc/ "$connections" "$duration" "$updater_pid")
  echo "$round ours $result"
  ours_total=$((ours_total + $(echo "$result" | cut -d' ' -f4)))
  result=$(run_turn reference "$reference_port" /rpc/ "$connections" "$duration" "$reference_pid")
  echo "$round reference $result"
done

stop_updater
# The service log continues in zupdatersvc-...--2.log and so on as it grows.
records=$(updater_service_logs "$updater_logs" | xargs -r cat | grep -c 'Received request' || true)
print_against_reference "median rounds; wrk counted $ours_total calls answered by ours, whose \
service log holds $records request records; zupdatersvc stopped on SIGTERM with exit code 0" \
  "ours (zupdatersvc)" "(a) thread per connection"
[ "$records" -ge "$ours_total" ] || {
  echo "the service log holds $records request records for $ours_total calls: records are lost" >&2
  exit 1
}
