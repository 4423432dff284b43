#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds (default 60), as
# many at once as the machine has cores.
set -euo pipefail
cd "$(dirname "$0")/.."
export seconds=${1:-60}
scripts/setup.sh
cmake --preset fuzz >/dev/null
# Only the fuzz targets: the programs and the demo have no part in fuzzing.
cmake --build --preset fuzz --target $(basename -s .cpp fuzz/*_fuzz.cpp)

fuzz_one() {
  local target=$1 name corpus log
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  log=build/fuzz/$name.log
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    # The whole report, not just its tail: the first lines name the fault.
    echo "fuzz: $name FAILED"
    sed -n '/ERROR:/,$p' "$log" | head -n 150
    return 1
  fi
  echo "fuzz: $name done: $(tail -n 6 "$log" | tr '\n' ' ')"
}
export -f fuzz_one
printf '%s\n' build/fuzz/fuzz/*_fuzz | xargs -P "$(nproc)" -I{} bash -c 'fuzz_one "$1"' _ {}
