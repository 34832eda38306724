#!/usr/bin/env bash
# Benchmarks of the trading engine (run by ./kv bench):
#  - the trading core and market simulator without network (Google Benchmark);
#  - REST market orders and the stream's tick fan-out on a throwaway sandbox.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KV_BUILD_DIR="${KV_BUILD_DIR:-$ROOT/build}"
bench="$KV_BUILD_DIR/bench/engine/kv_engine_bench"
if [ -x "$bench" ]; then
  "$bench" --benchmark_min_time=0.2 --benchmark_color=false
  echo
else
  echo "engine.sh: $bench is not built; skipping the core benchmarks" >&2
fi
node --no-warnings "$ROOT/bench/engine/load.mjs"
