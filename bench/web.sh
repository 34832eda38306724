#!/usr/bin/env bash
# Web benchmarks: what the trading room's entry page loads before its first
# chart has drawn bars (raw and Brotli, against the 150 KB Brotli budget) and
# the time from navigation to the access panel's first paint in Chromium.
#
#   bench/web.sh            measures kv-web/dist (built first when missing)
#   KV_WEB_DIST=DIR bench/web.sh
#   KV_BENCH_RUNS=N         cold loads for the paint timing (default 15)
#
# The live-data benchmarks start their own broker and run on their own:
#   node bench/web/market-stream.mjs [--minutes M]   quotes into the watchlist and tabs
#   node bench/web/charts-grid.mjs [--minutes M]     nine live 1m charts with the full stream
#   node bench/web/click-to-row.mjs --start [RUNS]   a market order from click to row
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIST="${KV_WEB_DIST:-$ROOT/kv-web/dist}"
RUNS="${KV_BENCH_RUNS:-15}"

if [ ! -f "$DIST/dozezevud.html" ]; then
  echo "web bench: building the web app into $DIST" >&2
  (cd "$ROOT/kv-web" && KV_WEB_OUT="$DIST" npm run --silent build)
fi

# What loads before the first chart has drawn bars: counted from the built
# files (what ./kv test checks), then measured from the requests of a real page
# against a throwaway broker (it builds its own copy of the app), whose figure
# goes into docs/web.md (only for the default build). Without the desktop
# shell's resolver built, the static count writes the figure instead.
doc_args=()
[ -z "${KV_WEB_DIST:-}" ] && doc_args=(--update-doc "$ROOT/docs/web.md")
BUILD="${KV_BUILD_DIR:-$ROOT/build}"
if [ -x "$BUILD/kv-desktop/kv-asset-probe" ]; then
  node "$ROOT/bench/web/entry-size.mjs" "$DIST" dozezevud.html || true
  echo
  KV_BUILD_DIR="$BUILD" node "$ROOT/bench/web/entry-size.mjs" --measure "${doc_args[@]}" || true
else
  echo "web bench: $BUILD/kv-desktop/kv-asset-probe is not built; entry size from the built files only" >&2
  node "$ROOT/bench/web/entry-size.mjs" "$DIST" dozezevud.html "${doc_args[@]}" || true
fi
echo
node "$ROOT/bench/web/first-paint.mjs" "$DIST" "$RUNS"
