#!/usr/bin/env bash
# Benchmarks of the desktop shell (run by ./kv bench):
#  - serving from the embedded table: resolve + decompress per request with
#    1, 2 and 8 concurrent requests, against a one-shot Brotli decode;
#  - process start to first load-finished of the entry page under Xvfb, as a
#    ratio to a minimal WebKitGTK program loading the same page the same way,
#    and resident memory after load;
#  - resident memory of the shell and of that baseline program, each read the
#    same time after the entry page loaded, and their ratio.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KV_BUILD_DIR:-$ROOT/build}"
bench="$BUILD/bench/desktop/kv_desktop_bench"
[ -x "$bench" ] || { echo "desktop.sh: $bench is not built" >&2; exit 1; }

"$bench" --benchmark_min_time=0.2 --benchmark_color=false
echo
"$ROOT/kv-desktop/tests/with-display.sh" "$ROOT/bench/desktop/window-start.sh" "$BUILD" "${KV_BENCH_RUNS:-9}"
echo
"$ROOT/kv-desktop/tests/with-display.sh" "$ROOT/bench/desktop/window-memory.sh" "$BUILD" "${KV_BENCH_RUNS:-5}"
