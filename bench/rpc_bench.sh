#!/usr/bin/env bash
# The JSON-RPC server under wrk over loopback, one connection per call (the server closes after
# each response; wrk sends "Connection: close" and reconnects), 50 connections, debug.echo:
#   ours  TZAdvRPCServer with the dispatcher, writing its request records into a log file
#   (a)   a minimal thread-per-connection Beast server answering the same bytes, no dispatch or
#         logging
#   (b)   nginx serving the same bytes as a static file
# in rounds that take turns, so a busy moment of the machine does not land on one contender
# only; each contender's median round counts. Besides calls/s and p99 it reports the CPU time
# the server's processes spent per call (from /proc), which depends far less on what else the
# machine is doing. Then, against ours, the p99 of quick calls on a few connections: idle, while
# a 10-second call runs on another connection, and while 2,000 idle connections are held open.
#
#   bench/rpc_bench.sh            ROUNDS=3 SECONDS_PER_RUN=10 BUILD_DIR=build/release by default
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/bench_lib.sh
source bench/bench_lib.sh

rounds=${ROUNDS:-3}
duration=${SECONDS_PER_RUN:-10}
build=${BUILD_DIR:-build/release}
connections=50
latency_connections=5
latency_seconds=8
idle_connections=2000

bench_build "$build" rpc_bench
bench="$build/bench/rpc_bench"

bench_begin rpc-bench
chmod 755 "$work" # nginx's workers run as an unprivileged user and read the reply file
ulimit -n 8192    # the idle connections, on both sides

body='{"id": 1, "method": "debug.echo", "params": ["hello", 42, {"nested": [true, null, 2.5]}]}'
write_wrk_script "$body"

call() { # port, path, output file
  curl -sS -m 10 -H 'Content-Type: application/json' -d "$body" -o "$3" "http://127.0.0.1:$1$2"
}

# Ours first: its reply is the bytes the two references answer.
start_server "$work/ours.out" "$bench" serve "$work/ours.log"
ours_port=$port
declare -A port_of=([ours]=$port) pids_of=([ours]=$server_pid)
declare -A path_of=([ours]=/rpc/ [reference]=/rpc/ [nginx]=/rpc/reply.json)
call "$ours_port" /rpc/ "$work/reply.json"
grep -q '"error": null' "$work/reply.json" || {
  cat "$work/reply.json" >&2
  exit 1
}
start_server "$work/reference.out" "$bench" reference "$work/reply.json"
port_of[reference]=$port
pids_of[reference]=$server_pid

nginx_port=$("$bench" freeport)
mkdir -p "$work/nginx/www/rpc"
cp "$work/reply.json" "$work/nginx/www/rpc/reply.json"
chmod -R a+rX "$work/nginx/www"
cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes $(nproc);
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx/access.log;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/www;
    # A POST to a static file is refused with 405; answer it as the GET of the same file.
    error_page 405 =200 \$uri;
  }
}
NGINX
/usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_master=$!
pids+=("$nginx_master")
for _ in $(seq 100); do
  call "$nginx_port" /rpc/reply.json "$work/nginx.json" 2>/dev/null && break
  sleep 0.1
done
port_of[nginx]=$nginx_port
pids_of[nginx]="$nginx_master $(ps -o pid= --ppid "$nginx_master" | tr '\n' ' ')"

for name in reference nginx; do
  call "${port_of[$name]}" "${path_of[$name]}" "$work/$name.json"
  cmp -s "$work/reply.json" "$work/$name.json" || {
    echo "$name answers other bytes" >&2
    exit 1
  }
done

echo
echo "== $connections connections, one connection per call, $rounds rounds of ${duration}s"
echo "round contender calls/s p99-ms errors calls CPU-us/call"
ours_total=1 # the call that fetched the reply
for round in $(seq "$rounds"); do
  for name in ours reference nginx; do
    # shellcheck disable=SC2086 # a list of process ids
    result=$(run_turn "$name" "${port_of[$name]}" "${path_of[$name]}" "$connections" \
      "$duration" ${pids_of[$name]})
    echo "$round $name $result"
    [ "$name" = ours ] && ours_total=$((ours_total + $(echo "$result" | cut -d' ' -f4)))
  done
done

read -r ours_calls ours_p99 _ _ ours_cpu <<<"$(median ours)"
read -r reference_calls reference_p99 _ _ reference_cpu <<<"$(median reference)"
read -r nginx_calls nginx_p99 _ _ nginx_cpu <<<"$(median nginx)"

echo
echo "== Quick calls on $latency_connections connections, ${latency_seconds}s each, against ours"
read -r _ idle_p99 idle_errors idle_total <<<"$(run_wrk "$ours_port" /rpc/ "$latency_connections" "$latency_seconds")"
echo "idle                    p99 $idle_p99 ms"

sleep_body='{"id": 2, "method": "debug.sleep", "params": [10]}'
curl -sS -m 20 -d "$sleep_body" -o "$work/sleep.json" -w '%{time_total}\n' \
  "http://127.0.0.1:$ours_port/rpc/" >"$work/sleep.time" &
sleep_pid=$!
pids+=("$sleep_pid")
sleep 0.5
read -r _ busy_p99 busy_errors busy_total <<<"$(run_wrk "$ours_port" /rpc/ "$latency_connections" "$latency_seconds")"
wait "$sleep_pid"
echo "10 s call running       p99 $busy_p99 ms (the 10 s call answered after $(cat "$work/sleep.time") s:" \
  "$(tr -d ' \n' <"$work/sleep.json" | grep -o '"result":[a-z]*'))"

"$bench" idle "$ours_port" "$idle_connections" $((latency_seconds + 2)) >"$work/idle.out" &
idle_pid=$!
pids+=("$idle_pid")
for _ in $(seq 150); do
  grep -q '^open ' "$work/idle.out" && break
  sleep 0.1
done
read -r _ crowd_p99 crowd_errors crowd_total <<<"$(run_wrk "$ours_port" /rpc/ "$latency_connections" "$latency_seconds")"
wait "$idle_pid"
echo "$idle_connections idle connections p99 $crowd_p99 ms ($(sed -n 's/^open //p' "$work/idle.out") opened," \
  "$(sed -n 's/^still open //p' "$work/idle.out") still open after the run)"

ours_total=$((ours_total + idle_total + busy_total + crowd_total + 1))
# The log file continues in ours--2.log and so on as it grows.
records=$(cat "$work"/ours*.log | grep -c 'Received request' || true)
errors=$(($(cat "$work"/*.results | awk '{ sum += $3 } END { print sum }') + idle_errors +
  busy_errors + crowd_errors))

echo
echo "== Summary (median rounds; wrk counted $ours_total calls answered by ours, which logged" \
  "$records request records)"
printf '%-28s %10s %10s %12s\n' "" "calls/s" "p99 ms" "CPU us/call"
printf '%-28s %10s %10s %12s\n' "ours" "$ours_calls" "$ours_p99" "$ours_cpu"
printf '%-28s %10s %10s %12s\n' "(a) thread per connection" "$reference_calls" "$reference_p99" "$reference_cpu"
printf '%-28s %10s %10s %12s\n' "(b) nginx static file" "$nginx_calls" "$nginx_p99" "$nginx_cpu"
awk -v o="$ours_calls" -v a="$reference_calls" -v b="$nginx_calls" \
  -v op="$ours_p99" -v ap="$reference_p99" -v ip="$idle_p99" -v bp="$busy_p99" -v cp="$crowd_p99" \
  -v oc="$ours_cpu" -v ac="$reference_cpu" '
  BEGIN {
    printf "ours/(a) calls/s %.2f (goal >= 1.5)   ours/(b) calls/s %.2f\n", o / a, o / b
    printf "p99 ours/(a) %.2f (goal <= 1)\n", op / ap
    printf "CPU per call ours/(a) %.2f\n", oc / ac
    printf "p99 with a 10 s call running / idle %.2f (goal <= 2)\n", bp / ip
    printf "p99 with %d idle connections / idle %.2f\n", '"$idle_connections"', cp / ip
  }'
[ "$errors" -eq 0 ] || echo "wrk counted $errors failed calls (connect, read, write, status or timeout)"
