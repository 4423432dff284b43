# Pieces shared by the scripts that drive the servers with wrk over loopback (rpc_bench.sh,
# updater_bench.sh, updater_load.sh). Sourced from the repository's root under
# `set -euo pipefail`. bench_begin makes the temporary folder `work` and the list `pids` of
# the processes the script started: everything in `pids` is stopped and `work` removed on exit.
# shellcheck shell=bash

# Sets up the machine and builds the targets in a release build folder.
bench_build() { # build folder, targets...
  local build=$1
  shift
  scripts/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target "$@"
}

bench_begin() { # name of the temporary folder
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Writes $work/call.lua: wrk POSTs the body as JSON over a new connection per call and ends with
#   result <calls/s> <p99 ms> <failed calls> <calls>
#   errors <connect> <read> <write> <status (not 2xx or 3xx)> <timeout>
write_wrk_script() { # body
  cat >"$work/call.lua" <<LUA
wrk.method = "POST"
wrk.body = '$1'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Connection"] = "close"

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("result %.0f %.2f %d %d\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(99) / 1000, e.connect + e.read + e.write + e.status + e.timeout,
    summary.requests))
  io.write(string.format("errors %d %d %d %d %d\n", e.connect, e.read, e.write, e.status,
    e.timeout))
end
LUA
}

# Starts a server that prints "port N" in the background; sets `server_pid`, and `port` once it
# listens (within 10 s).
start_server() { # output file, command...
  local out=$1
  shift
  "$@" >"$out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do
    port=$(sed -n 's/^port //p' "$out")
    [ -n "$port" ] && return
    sleep 0.1
  done
  echo "not started: $*" >&2
  cat "$out" >&2
  exit 1
}

# Prints "calls/s p99-ms errors calls".
run_wrk() { # port, path, connections, seconds
  local threads=2
  [ "$3" -lt 2 ] && threads=1
  wrk -t"$threads" -c"$3" -d"$4"s --timeout 5s -s "$work/call.lua" "http://127.0.0.1:$1$2" |
    sed -n 's/^result //p'
}

# CPU time (user + system, all threads) the processes have used so far, in clock ticks.
cpu_ticks() { # pids...
  local pid total=0 fields
  for pid in "$@"; do
    read -r -a fields <<<"$(sed 's/.*) //' "/proc/$pid/stat")" # from field 3, the state
    total=$((total + fields[11] + fields[12]))                # utime and stime
  done
  echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)

# One contender's turn of a round: runs wrk against it, appends "calls/s p99-ms errors calls
# CPU-us/call" to $work/<name>.results and prints the same line.
run_turn() { # name, port, path, connections, seconds, the contender's process ids...
  local name=$1 port=$2 path=$3 connections=$4 seconds=$5
  shift 5
  local before result used calls
  before=$(cpu_ticks "$@")
  result=$(run_wrk "$port" "$path" "$connections" "$seconds")
  used=$(($(cpu_ticks "$@") - before))
  calls=$(echo "$result" | cut -d' ' -f4)
  result="$result $((used * 1000000 / ticks_per_second / (calls > 0 ? calls : 1)))"
  echo "$result" >>"$work/$name.results"
  echo "$result"
}

# A contender's median round by calls/s: "calls/s p99-ms errors calls CPU-us/call".
median() { # name
  local rounds
  rounds=$(wc -l <"$work/$1.results")
  sort -n "$work/$1.results" | sed -n "$(((rounds + 1) / 2))p"
}

# Fails unless the reference on `port` answers `body` with the bytes of $work/reply.json.
expect_reference_reply() { # port, body
  curl -sS -m 10 -d "$2" -o "$work/reference.json" "http://127.0.0.1:$1/rpc/"
  cmp -s "$work/reply.json" "$work/reference.json" || {
    echo "the reference answers other bytes" >&2
    exit 1
  }
}

# Prints the median rounds of ours and the reference (a) side by side, their ratios against the
# speed goal, and how many calls failed in all rounds.
print_against_reference() { # heading, label of ours, label of (a)
  local ours_calls ours_p99 ours_cpu reference_calls reference_p99 reference_cpu errors
  read -r ours_calls ours_p99 _ _ ours_cpu <<<"$(median ours)"
  read -r reference_calls reference_p99 _ _ reference_cpu <<<"$(median reference)"
  errors=$(cat "$work"/*.results | awk '{ sum += $3 } END { print sum }')
  echo
  echo "== Summary ($1)"
  printf '%-34s %10s %10s %12s\n' "" "calls/s" "p99 ms" "CPU us/call"
  printf '%-34s %10s %10s %12s\n' "$2" "$ours_calls" "$ours_p99" "$ours_cpu"
  printf '%-34s %10s %10s %12s\n' "$3" "$reference_calls" "$reference_p99" "$reference_cpu"
  awk -v o="$ours_calls" -v a="$reference_calls" -v op="$ours_p99" -v ap="$reference_p99" \
    -v oc="$ours_cpu" -v ac="$reference_cpu" '
    BEGIN {
      printf "ours/(a) calls/s %.2f (goal >= 1.2)\n", o / a
      printf "p99 ours/(a) %.2f\n", op / ap
      printf "CPU per call ours/(a) %.2f\n", oc / ac
    }'
  [ "$errors" -eq 0 ] ||
    echo "wrk counted $errors failed calls (connect, read, write, status or timeout)"
}

# The updater service on its fixed port, with its temporary folder (and so its logs) in
# $work/tmp and the test double of msiexec.exe first on PATH.
updater_port=17001
updater_url="http://127.0.0.1:$updater_port/rpc/"

updater_call() { # body, output file
  curl -sS -m 30 -H 'Content-Type: application/json' -d "$1" -o "$2" "$updater_url"
}

# Starts zupdatersvc in the background; sets `updater_logs` (its logs folder) and, once it
# answers (within 10 s), `updater_pid`.
start_updater() { # zupdatersvc program
  if (exec 3<>"/dev/tcp/127.0.0.1/$updater_port") 2>/dev/null; then
    echo "port $updater_port is taken; zupdatersvc listens on that port only. Stop the" \
      "process that holds it (another zupdatersvc?) and run again:" >&2
    ss -ltnp "sport = :$updater_port" >&2 || true
    exit 1
  fi
  mkdir -p "$work/tmp"
  # The service installs only signed packages: a publisher of the run's own, its policy and a
  # signed package ($updater_package).
  scripts/make-signing-material.sh "$work/signing" >/dev/null
  # shellcheck disable=SC2034 # for the scripts
  updater_package="$work/signing/signed.msi"
  # shellcheck disable=SC2034 # for the scripts
  updater_logs="$work/tmp/logs"
  # The folders systemd would give the service, so that a run as root stays in $work.
  TMPDIR="$work/tmp" LOGS_DIRECTORY="$updater_logs" STATE_DIRECTORY="$work/state" \
    PATH="$PWD/tests/updater:$PATH" "$1" "-POLICY=$work/signing/updater.ini" \
    >"$work/updater.out" 2>&1 &
  updater_pid=$!
  pids+=("$updater_pid")
  local probe='{"id": 0, "method": "serverinfo.get", "params": []}'
  for _ in $(seq 100); do
    updater_call "$probe" /dev/null 2>/dev/null && return
    kill -0 "$updater_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "zupdatersvc did not answer on port $updater_port:" >&2
  cat "$work/updater.out" >&2
  exit 1
}

# Stops zupdatersvc with SIGTERM as the service manager does; fails unless it ends with exit
# code 0 within 10 s.
stop_updater() {
  local status=0
  if ! kill -TERM "$updater_pid" 2>/dev/null; then
    wait "$updater_pid" || status=$?
    echo "zupdatersvc ended before it was stopped (exit code $status):" >&2
    cat "$work/updater.out" >&2
    exit 1
  fi
  for _ in $(seq 100); do
    kill -0 "$updater_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$updater_pid" 2>/dev/null; then
    echo "zupdatersvc still runs 10 s after SIGTERM" >&2
    exit 1
  fi
  wait "$updater_pid" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "zupdatersvc stopped with exit code $status after SIGTERM:" >&2
    cat "$work/updater.out" >&2
    exit 1
  fi
  local pid kept=()
  for pid in "${pids[@]}"; do [ "$pid" = "$updater_pid" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

# The service log files: zupdatersvc-<yyyymmdd-hhmmss>.log and the rotated --2, --3 and so on
# (not the job logs, zupdatersvc-job-...), in the folders given.
updater_service_logs() { # folders...
  find "$@" -maxdepth 1 -type f -regextype posix-extended \
    -regex '.*/zupdatersvc-[0-9]{8}-[0-9]{6}(--[0-9]+)?\.log' | sort
}
