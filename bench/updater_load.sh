#!/usr/bin/env bash
# The updater service under load and faults (a soak run by hand, not part of CI). For
# LOAD_SECONDS, CLIENTS wrk connections call serverinfo.get, one connection per call, while
# INSTALLERS loops keep calling updater.install with the test double of msiexec.exe taking
# INSTALL_SECONDS per job, so that jobs run while other install calls are refused. Halfway
# through, the logs folder is taken away (renamed aside: for the service the path is gone as if
# deleted, while the files it holds open stay readable for the checks) and put back. Then it
# checks, and fails unless:
#   - every call was answered: no wrk socket error or timeout, no non-2xx reply, and every
#     install reply is a result or the EUpdaterLocked refusal;
#   - without the logs folder the service goes on answering: an install is refused with
#     EUpdaterError (its job log cannot be opened), serverinfo.get answers, and once the folder
#     is back a job runs again;
#   - no line of the service log is torn or lost: every line has the record format
#     "yyyy-mm-dd hh:nn:ss.zzz <channel> <LEVEL>: <sender>: <message>" (or is a details line of
#     a record that has them), every file ends with a whole line, and there are at least as
#     many "Received request" records as calls made. The service rotates its log and prunes
#     the older files as it goes, so every service log file is hard-linked aside as soon as it
#     appears: a pruned file's records are still counted, and a file number missing from the
#     kept ones (a file pruned before it could be kept) fails the run rather than passing it;
#   - memory stays flat: the service's VmRSS, sampled every second, grows by at most
#     MAX_GROWTH_PERCENT over the second half of the run;
#   - memory stays bounded under replies built to be huge: after the load, 4 clients at once
#     send debug.echo a 1 MiB body nested 510 levels deep (its indented reply would be over
#     500 MB), while UNREAD_CLIENTS connections ask for replies just under the reply cap
#     (about 15 MB each) and 6 for the /logs/ page, and never read them; they hold on for
#     ATTACK_SECONDS. The service's peak VmRSS (VmHWM) must stay below MAX_PEAK_MIB;
#   - zupdatersvc stops on SIGTERM with exit code 0.
#
#   bench/updater_load.sh   LOAD_SECONDS=30 CLIENTS=200 INSTALLERS=3 INSTALL_SECONDS=1
#                           MAX_GROWTH_PERCENT=10 UNREAD_CLIENTS=16 ATTACK_SECONDS=5
#                           MAX_PEAK_MIB=256 BUILD_DIR=build/release by default
#
# zupdatersvc listens on its fixed port 17001, which must be free.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/bench_lib.sh
source bench/bench_lib.sh

load_seconds=${LOAD_SECONDS:-30}
clients=${CLIENTS:-200}
installers=${INSTALLERS:-3}
install_seconds=${INSTALL_SECONDS:-1}
max_growth_percent=${MAX_GROWTH_PERCENT:-10}
unread_clients=${UNREAD_CLIENTS:-16}
attack_seconds=${ATTACK_SECONDS:-5}
max_peak_mib=${MAX_PEAK_MIB:-256}
build=${BUILD_DIR:-build/release}
install_pause=0.2 # between the calls of one install loop

bench_build "$build" zupdatersvc
bench_begin updater-load
ulimit -n 8192

serverinfo_body='{"id": 1, "method": "serverinfo.get", "params": []}'
write_wrk_script "$serverinfo_body"
mkdir "$work/installs" "$work/fault" "$work/kept"
export ZEMLO_MSIEXEC_SLEEP=$install_seconds
start_updater "$build/updater/zupdatersvc"
install_body="{\"id\": 2, \"method\": \"updater.install\", \"params\": [\"$updater_package\"]}"
calls_made=1 # the call that checked the service is up

# Hard-links every service log file of the folders into $work/kept, once each (named by inode,
# since a name can come back in a folder put back), so that pruning cannot take its records.
keep_service_logs() { # folders...
  local file kept
  while read -r file; do
    kept="$work/kept/$(stat -c %i "$file" 2>/dev/null)-${file##*/}" || continue
    [ -e "$kept" ] || ln "$file" "$kept" 2>/dev/null || true
  done < <(updater_service_logs "$@" 2>/dev/null)
}

keep_service_logs_until_stop() {
  while [ ! -e "$work/stop" ]; do
    keep_service_logs "$updater_logs"
    sleep 0.1
  done
}

# The numbers missing from each file series "<base>.log", "<base>--2.log" ... among the kept
# files: "<base> <number>" per line.
missing_service_logs() {
  find "$work/kept" -type f -printf '%f\n' | sed -E 's/^[0-9]+-//; s/\.log$//' | awk '
    { base = $0; number = 1 }
    match($0, /--[0-9]+$/) { base = substr($0, 1, RSTART - 1); number = substr($0, RSTART + 2) + 0 }
    { seen[base, number] = 1; if (number > last[base]) last[base] = number }
    END { for (b in last) for (n = 1; n <= last[b]; n++) if (!((b, n) in seen)) print b, n }'
}

# "<resident memory in kB> <threads>" of the service every second until $work/stop appears.
sample_memory() {
  while [ ! -e "$work/stop" ] && kill -0 "$updater_pid" 2>/dev/null; do
    awk '/^VmRSS:/ { rss = $2 } /^Threads:/ { threads = $2 } END { print rss, threads }' \
      "/proc/$updater_pid/status" >>"$work/memory" 2>/dev/null || true
    sleep 1
  done
}

# Calls updater.install until $work/stop appears; holds off while $work/pause exists, saying so
# with $work/paused.<loop>. Each reply goes to a file of its own.
install_loop() { # loop number
  local call=0
  while [ ! -e "$work/stop" ]; do
    if [ -e "$work/pause" ]; then
      touch "$work/paused.$1"
      sleep 0.05
      continue
    fi
    rm -f "$work/paused.$1"
    call=$((call + 1))
    updater_call "$install_body" "$work/installs/$1-$call.json" 2>"$work/installs/$1-$call.err" ||
      echo "no reply: $(cat "$work/installs/$1-$call.err")" >"$work/installs/$1-$call.json"
    sleep "$install_pause"
  done
}

fault_check() { # name, reply file, pattern the reply must hold
  if [ ! -s "$2" ]; then
    echo "failed: no reply" >"$work/fault/$1"
  elif grep -q "$3" "$2"; then
    echo "ok" >"$work/fault/$1"
  else
    echo "failed: $(tr -d '\n' <"$2" | tr -s ' ')" >"$work/fault/$1"
  fi
}

# Halfway: with the install loops held off (so no job is running), takes the logs folder away,
# calls both methods, puts it back and runs a job.
take_logs_away() {
  sleep $((load_seconds / 2))
  touch "$work/pause"
  local loop
  for loop in $(seq "$installers"); do
    while [ ! -e "$work/paused.$loop" ]; do
      [ -e "$work/stop" ] && return
      sleep 0.05
    done
  done
  mv "$updater_logs" "$work/logs-taken-away"
  updater_call "$install_body" "$work/fault/install-without-logs.json" || true
  updater_call "$serverinfo_body" "$work/fault/serverinfo-without-logs.json" || true
  mkdir "$updater_logs"
  updater_call "$install_body" "$work/fault/install-logs-back.json" || true
  rm "$work/pause"
  fault_check install-without-logs "$work/fault/install-without-logs.json" \
    '"cls": "EUpdaterError"'
  fault_check serverinfo-without-logs "$work/fault/serverinfo-without-logs.json" \
    '"error": null'
  fault_check install-logs-back "$work/fault/install-logs-back.json" '"result": true'
}

# A POST /rpc/ request calling debug.echo with params nested `depth` levels around `count` ones;
# its body alone goes to "<file>.body".
write_echo_request() { # depth, count, file
  awk -v depth="$1" -v count="$2" 'BEGIN {
    printf "{\"id\": 1, \"method\": \"debug.echo\", \"params\": "
    for (i = 0; i < depth; i++) printf "["
    printf "1"
    for (i = 1; i < count; i++) printf ",1"
    for (i = 0; i < depth; i++) printf "]"
    printf "}"
  }' >"$3.body"
  {
    printf 'POST /rpc/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n'
    printf 'Content-Length: %d\r\n\r\n' "$(stat -c %s "$3.body")"
    cat "$3.body"
  } >"$3"
}

# Sends the request on a connection of its own and never reads the answer; the connection stays
# open until close_unread.
unread_fds=()
send_unread() { # request file
  local fd
  exec {fd}<>"/dev/tcp/127.0.0.1/$updater_port"
  cat "$1" >&"$fd"
  unread_fds+=("$fd")
}
close_unread() {
  local fd
  for fd in "${unread_fds[@]}"; do exec {fd}>&-; done
  unread_fds=()
}

# The service's resident memory now and at its peak, in kB: "<VmRSS> <VmHWM>".
updater_memory() {
  awk '/^VmRSS:/ { rss = $2 } /^VmHWM:/ { peak = $2 } END { print rss, peak }' \
    "/proc/$updater_pid/status"
}

# After the load: the replies that would be huge, sent at once, half of them never read.
memory_attack() {
  # 1 MiB in all (the request cap), 510 levels with the object; each of the 523,000 ones is
  # indented by 1,020 blanks in the reply.
  write_echo_request 509 523000 "$work/deep.request"
  # 2 * 32 + 3 bytes per one in the reply, 15 MB in all: just under the 16 MiB reply cap.
  write_echo_request 31 235000 "$work/near-cap.request"
  printf 'GET /logs/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >"$work/logs.request"
  local deep_pids=() i
  for i in 1 2 3 4; do
    curl -sS -m 60 --data-binary @"$work/deep.request.body" -H 'Content-Type: application/json' \
      -o "$work/deep-$i.json" "$updater_url" &
    deep_pids+=($!)
  done
  for _ in $(seq "$unread_clients"); do send_unread "$work/near-cap.request"; done
  for _ in $(seq 6); do send_unread "$work/logs.request"; done
  local peak_rss=0 rss
  for _ in $(seq $((attack_seconds * 5))); do
    read -r rss _ <<<"$(updater_memory)"
    [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss
    sleep 0.2
  done
  for pid in "${deep_pids[@]}"; do wait "$pid" || true; done
  close_unread
  read -r _ attack_peak <<<"$(updater_memory)"
  attack_sampled_peak=$peak_rss
  deep_too_large=$(grep -l '"cls": "ERPCReplyTooLarge"' "$work"/deep-*.json | wc -l)
}

for check in install-without-logs serverinfo-without-logs install-logs-back; do
  echo "not run" >"$work/fault/$check"
done
keep_service_logs_until_stop &
keeper_pid=$!
pids+=("$keeper_pid")
sample_memory &
sampler_pid=$!
pids+=("$sampler_pid")
loop_pids=()
for loop in $(seq "$installers"); do
  install_loop "$loop" &
  loop_pids+=($!)
done
pids+=("${loop_pids[@]}")
take_logs_away &
fault_pid=$!
pids+=("$fault_pid")

echo "== $clients connections calling serverinfo.get for ${load_seconds}s, $installers loops" \
  "calling updater.install (jobs of ${install_seconds}s), the logs folder taken away halfway"
wrk_status=0
wrk -t2 -c"$clients" -d"$load_seconds"s --timeout 10s -s "$work/call.lua" "$updater_url" \
  >"$work/wrk.out" 2>&1 || wrk_status=$?
touch "$work/stop"
for pid in "$sampler_pid" "$fault_pid" "$keeper_pid" "${loop_pids[@]}"; do wait "$pid" || true; done
read -r _ load_peak <<<"$(updater_memory)"
echo "== 4 clients sending debug.echo 510 levels deep, $unread_clients leaving replies of 15 MB" \
  "unread and 6 the /logs/ page, for ${attack_seconds}s"
memory_attack
stop_updater
calls_made=$((calls_made + $(find "$work/fault" -name '*.json' | wc -l))) # the fault's calls

failures=()
fail() { failures+=("$*"); }

# Every call answered.
read -r calls_per_second p99 failed wrk_calls <<<"$(sed -n 's/^result //p' "$work/wrk.out")"
read -r connect_errors read_errors write_errors status_errors timeouts <<<"$(sed -n \
  's/^errors //p' "$work/wrk.out")"
if [ "$wrk_status" -ne 0 ] || [ -z "${wrk_calls:-}" ]; then
  cat "$work/wrk.out" >&2
  echo "wrk failed (exit code $wrk_status)" >&2
  exit 1
fi
calls_made=$((calls_made + wrk_calls))
echo
echo "serverinfo.get: $wrk_calls calls answered ($calls_per_second/s, p99 $p99 ms); socket" \
  "errors connect $connect_errors, read $read_errors, write $write_errors, timeouts $timeouts;" \
  "non-2xx replies $status_errors"
[ "$failed" -eq 0 ] || fail "wrk counted $failed failed serverinfo.get calls"

install_replies() { grep -r --include='*.json' "$@" "$work/installs" || true; } # grep options
install_results=$(install_replies -l '"result": true' | wc -l)
install_locked=$(install_replies -l '"cls": "EUpdaterLocked"' | wc -l)
install_calls=$(find "$work/installs" -name '*.json' | wc -l)
install_others=$((install_calls - install_results - install_locked))
calls_made=$((calls_made + install_calls))
echo "updater.install: $install_calls calls, $install_results jobs done, $install_locked" \
  "refused with EUpdaterLocked, $install_others other replies"
if [ "$install_others" -ne 0 ]; then
  fail "$install_others install calls got neither a result nor EUpdaterLocked, such as:" \
    "$(install_replies -L -e '"result": true' -e '"cls": "EUpdaterLocked"' | head -1 |
      xargs cat | tr -d '\n' | tr -s ' ')"
fi
[ "$install_results" -gt 0 ] || fail "no install job ran"
[ "$install_locked" -gt 0 ] || fail "no install call was refused: the jobs never overlapped"

echo "without the logs folder: install $(cat "$work/fault/install-without-logs"), serverinfo.get" \
  "$(cat "$work/fault/serverinfo-without-logs"); folder back: install" \
  "$(cat "$work/fault/install-logs-back")"
for check in install-without-logs serverinfo-without-logs install-logs-back; do
  [ "$(cat "$work/fault/$check")" = ok ] || fail "$check $(cat "$work/fault/$check")"
done

# No torn or lost line. A record is one line ending in CR LF; one with details (descriptions
# of attached objects) has CR, the details and CR LF after its message, so the lines that
# follow its first one are details lines. A record start inside a line is two records mixed.
keep_service_logs "$updater_logs" "$work/logs-taken-away"
mapfile -t service_logs < <(find "$work/kept" -type f | sort)
pruned=$(find "$work/kept" -type f -links 1 | wc -l)
missing=$(missing_service_logs)
[ -z "$missing" ] || fail "service log files pruned before they could be kept, their records" \
  "not counted: $(echo "$missing" | tr '\n' ' ')"
log_lines=0
torn=0
for file in "${service_logs[@]}"; do
  read -r lines bad <<<"$(awk '
    BEGIN {
      d = "[0-9]"
      start = d d d d "-" d d "-" d d " " d d ":" d d ":" d d "\\." d d d " [^ \r]+ "
      start = start "(DEBUG|INFO|WARNING|ERROR|CRITICAL): "
      head = "^" start "[^\r]*: [^\r]*"
    }
    function torn() {
      details = 0
      if (++bad <= 3) printf "torn line %d of %s: %s\n", NR, FILENAME, $0 > "/dev/stderr"
    }
    substr($0, 2) ~ start { torn(); next }
    $0 ~ (head "\r$") { details = 0; next }
    $0 ~ (head "\r   <[0-9]+ object\\(s\\) attached>\r$") { details = 1; next }
    details && /\r$/ { next }
    { torn() }
    END { print NR, bad + 0 }' "$file")"
  log_lines=$((log_lines + lines))
  torn=$((torn + bad))
  [ -z "$(tail -c1 "$file")" ] || fail "$file does not end with a whole line"
done
received=$(cat "${service_logs[@]}" | grep -c 'Received request' || true)
echo "service log: ${#service_logs[@]} files ($pruned of them pruned by the service and read" \
  "from the kept links), $log_lines lines, $torn torn; $received \"Received request\"" \
  "records for $calls_made calls made"
[ "$torn" -eq 0 ] || fail "$torn lines of the service log are not records"
[ "$received" -ge "$calls_made" ] || fail "$((calls_made - received)) request records are lost"

# Memory flat.
mapfile -t rss < <(cut -d' ' -f1 "$work/memory")
mapfile -t threads < <(cut -d' ' -f2 "$work/memory")
samples=${#rss[@]}
[ "$samples" -ge 10 ] || {
  echo "zupdatersvc's memory was sampled $samples times; LOAD_SECONDS must be 10 or more" >&2
  exit 1
}
# The middle and the last figure are medians of 5 samples: a job's reply holds its whole log
# for a moment, which would make single samples jump.
median_of_5() { printf '%s\n' "${rss[@]:$1:5}" | sort -n | sed -n 3p; }
middle=$(median_of_5 $((samples / 2 - 2)))
last=$(median_of_5 $((samples - 5)))
growth=$(awk -v m="$middle" -v l="$last" 'BEGIN { printf "%.1f", (l - m) * 100 / m }')
echo "VmRSS: first ${rss[0]} kB, middle $middle kB, last $last kB ($samples samples);" \
  "growth over the second half $growth %; threads ${threads[0]}," \
  "${threads[$((samples / 2))]}, ${threads[$((samples - 1))]}"
awk -v g="$growth" -v max="$max_growth_percent" 'BEGIN { exit !(g <= max) }' ||
  fail "VmRSS grew by $growth % over the second half (at most $max_growth_percent %); every" \
    "second, kB/threads: $(tr ' \n' '/ ' <"$work/memory")"

echo "replies built to be huge: $deep_too_large of 4 deep echoes answered ERPCReplyTooLarge;" \
  "VmRSS peak $attack_sampled_peak kB sampled during the attack; VmHWM $load_peak kB after the" \
  "load, $attack_peak kB after the attack (at most $((max_peak_mib * 1024)) kB)"
[ "$deep_too_large" -eq 4 ] || fail "$((4 - deep_too_large)) deep echoes got no ERPCReplyTooLarge"
[ "$attack_peak" -lt $((max_peak_mib * 1024)) ] ||
  fail "VmHWM reached $attack_peak kB, more than $max_peak_mib MiB"

echo "zupdatersvc stopped on SIGTERM with exit code 0"
if [ ${#failures[@]} -gt 0 ]; then
  echo
  printf 'FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "all checks passed"
