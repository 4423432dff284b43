#!/usr/bin/env bash
# Sets up the machine, builds the optimised programs and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
build/release/bench/format_bench --benchmark_min_time=0.2
