#!/usr/bin/env bash
# Gateway overhead (run by ./kv bench): requests per second and per-request
# latency (p50/p99) of an authenticated single-row select and an upsert,
# through the gateway and straight to PostgreSQL with the same statements,
# against a throwaway sandbox started here. Ends with the ratios.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KV_BUILD_DIR:-$ROOT/build}"
bench=""
for b in "$BUILD/bench/gateway/kv_gateway_bench" "$BUILD/gateway/kv_gateway_bench"; do
  [ -x "$b" ] && { bench="$b"; break; }
done
[ -n "$bench" ] || { echo "gateway.sh: kv_gateway_bench is not built under $BUILD" >&2; exit 1; }

state=$(mktemp)
trap '"$ROOT/kv-sandbox/tests/stop-sandbox.sh" "$state" >/dev/null 2>&1 || true; rm -f "$state" "${out:-}"' EXIT
KV_BUILD_DIR="$BUILD" "$ROOT/kv-sandbox/tests/start-sandbox.sh" --state-file "$state" >/dev/null
# shellcheck disable=SC1090
. "$state"
export KV_SANDBOX_JSON KV_PG_PORT

out=$(mktemp)
"$bench" --benchmark_min_time="${KV_BENCH_MIN_TIME:-2}" --benchmark_color=false \
  --benchmark_out="$out" --benchmark_out_format=json

node -e '
  const runs = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).benchmarks;
  const by = (name) => runs.find((r) => r.name === name);
  const line = (label, gw, db) => {
    const g = by(gw), d = by(db);
    if (!g || !d) return;
    console.log(`${label}: gateway ${g.req_per_s.toFixed(0)} req/s p50 ${g.p50_us.toFixed(0)} us | ` +
      `direct ${d.req_per_s.toFixed(0)} req/s p50 ${d.p50_us.toFixed(0)} us | ` +
      `throughput ratio ${(d.req_per_s / g.req_per_s).toFixed(2)}x, latency ratio ${(g.p50_us / d.p50_us).toFixed(2)}x`);
  };
  console.log("\ngateway overhead (direct = same statements, same transaction, libpq):");
  line("select one row, 1 client ", "BM_Gateway_SelectOne/real_time/threads:1", "BM_Direct_SelectOne/real_time/threads:1");
  line("select one row, 4 clients", "BM_Gateway_SelectOne/real_time/threads:4", "BM_Direct_SelectOne/real_time/threads:4");
  line("upsert, 1 client         ", "BM_Gateway_Upsert/real_time/threads:1", "BM_Direct_Upsert/real_time/threads:1");
  const bare = by("BM_DirectBare_SelectOne/real_time/threads:1");
  if (bare) console.log(`statement alone, no transaction framing: ${bare.req_per_s.toFixed(0)} req/s p50 ${bare.p50_us.toFixed(0)} us`);
' "$out"
