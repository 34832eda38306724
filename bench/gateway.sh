#!/usr/bin/env bash
# Gateway overhead (run by ./kv bench): requests per second and per-request
# latency (p50/p99) of an authenticated single-row select and an upsert,
# through the gateway and straight to PostgreSQL with the same statements
# (and, for the split, the same statements prepared on the direct connection),
# against a throwaway sandbox started here (the gateway alone: no engine
# producing quotes beside it). Ends with the ratios, each with its goal and
# the machine's load. KV_BENCH_MIN_TIME (seconds per run, default 2) shortens
# or lengthens the runs.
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
KV_BUILD_DIR="$BUILD" KV_SANDBOX_SERVICES=gateway "$ROOT/kv-sandbox/tests/start-sandbox.sh" --state-file "$state" >/dev/null
# shellcheck disable=SC1090
. "$state"
export KV_SANDBOX_JSON KV_PG_PORT

out=$(mktemp)
"$bench" --benchmark_min_time="${KV_BENCH_MIN_TIME:-2}" --benchmark_color=false \
  --benchmark_out="$out" --benchmark_out_format=json

node -e '
  const runs = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).benchmarks;
  const by = (name) => runs.find((r) => r.name === name);
  const pair = (gw, db) => [by(`BM_Gateway_${gw}`), by(`BM_Direct_${db || gw}`)];
  const figures = (g, d) =>
    `gateway ${g.req_per_s.toFixed(0)} req/s p50 ${g.p50_us.toFixed(0)} us p99 ${g.p99_us.toFixed(0)} us | ` +
    `direct ${d.req_per_s.toFixed(0)} req/s p50 ${d.p50_us.toFixed(0)} us p99 ${d.p99_us.toFixed(0)} us`;
  const verdict = (ok) => (ok ? "met" : "NOT met");
  const latency = (label, name, goal) => {
    const [g, d] = pair(name);
    if (!g || !d) return;
    const r = g.p50_us / d.p50_us;
    const target = goal ? ` (goal <= ${goal}x: ${verdict(r <= goal)})` : "";
    console.log(`${label}: ${figures(g, d)} -> p50 latency ${r.toFixed(2)}x direct${target}`);
  };
  const throughput = (label, name, goal) => {
    const [g, d] = pair(name);
    if (!g || !d) return;
    const r = g.req_per_s / d.req_per_s;
    console.log(`${label}: ${figures(g, d)} -> throughput ${r.toFixed(2)}x direct (goal >= ${goal}x: ${verdict(r >= goal)})`);
  };
  const load = require("os").loadavg().map((x) => x.toFixed(2)).join(" ");
  console.log(`\ngateway overhead (direct = same statements, same transaction, libpq; load average ${load}, ${require("os").cpus().length} cores):`);
  latency("select one row, 1 client ", "SelectOne/real_time/threads:1", 1.5);
  throughput("select one row, 4 clients", "SelectOne/real_time/threads:4", 0.7);
  latency("upsert, 1 client         ", "Upsert/real_time/threads:1");
  // The gateway prepares its read statements once per connection; a client
  // that prepared them too is the strictest floor.
  const g1 = by("BM_Gateway_SelectOne/real_time/threads:1"), p1 = by("BM_DirectPrepared_SelectOne/real_time/threads:1");
  const g4 = by("BM_Gateway_SelectOne/real_time/threads:4"), p4 = by("BM_DirectPrepared_SelectOne/real_time/threads:4");
  if (g1 && p1 && g4 && p4)
    console.log(`against direct with its statements prepared too (${p1.p50_us.toFixed(0)} us p50, ${p4.req_per_s.toFixed(0)} req/s with 4): ` +
      `latency ${(g1.p50_us / p1.p50_us).toFixed(2)}x, throughput ${(g4.req_per_s / p4.req_per_s).toFixed(2)}x`);
  const bare = by("BM_DirectBare_SelectOne/real_time/threads:1");
  if (bare) console.log(`statement alone, no transaction framing: ${bare.req_per_s.toFixed(0)} req/s p50 ${bare.p50_us.toFixed(0)} us`);
' "$out"
