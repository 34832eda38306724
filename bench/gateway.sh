#!/usr/bin/env bash
# Gateway overhead (run by ./kv bench): requests per second and per-request
# latency (p50/p99) of an authenticated single-row select and an upsert,
# through the gateway and straight to PostgreSQL with the same statements
# (and, for the split, the same statements prepared on the direct connection),
# against a throwaway sandbox started here (the gateway alone: no engine
# producing quotes beside it). Ends with the ratios and the machine's load;
# the goals are judged against the direct client that prepares its statements. KV_BENCH_MIN_TIME (seconds per run, default 2) shortens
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
  const figures = (label, r) => `${label} ${r.req_per_s.toFixed(0)} req/s p50 ${r.p50_us.toFixed(0)} us p99 ${r.p99_us.toFixed(0)} us`;
  const verdict = (ok) => (ok ? "met" : "NOT met");
  // The goals are judged against the strictest floor: a direct client that
  // prepares its statements once per connection, as the gateway does. The
  // direct client without prepared statements is printed beside, with no verdict.
  const judged = (label, name, measure, goal) => {
    const g = by(`BM_Gateway_${name}`), p = by(`BM_DirectPrepared_${name}`), d = by(`BM_Direct_${name}`);
    if (!g || !p) {
      console.log(`${label}: no verdict (missing ${g ? "the prepared direct run" : "the gateway run"})`);
      return;
    }
    const r = measure === "latency" ? g.p50_us / p.p50_us : g.req_per_s / p.req_per_s;
    const ok = measure === "latency" ? r <= goal : r >= goal;
    const plain = d ? ` | ${figures("direct unprepared", d)} (${(measure === "latency" ? g.p50_us / d.p50_us : g.req_per_s / d.req_per_s).toFixed(2)}x, no verdict)` : "";
    console.log(`${label}: ${figures("gateway", g)} | ${figures("direct prepared", p)} -> ` +
      `${measure === "latency" ? "p50 latency" : "throughput"} ${r.toFixed(2)}x (goal ${measure === "latency" ? "<=" : ">="} ${goal}x: ${verdict(ok)})${plain}`);
  };
  const load = require("os").loadavg().map((x) => x.toFixed(2)).join(" ");
  console.log(`\ngateway overhead (direct = same statements, same transaction, libpq; load average ${load}, ${require("os").cpus().length} cores):`);
  judged("select one row, 1 client ", "SelectOne/real_time/threads:1", "latency", 1.5);
  judged("select one row, 4 clients", "SelectOne/real_time/threads:4", "throughput", 0.7);
  // Writes have no prepared direct client to compare with: figures only.
  const gu = by("BM_Gateway_Upsert/real_time/threads:1"), du = by("BM_Direct_Upsert/real_time/threads:1");
  if (gu && du) console.log(`upsert, 1 client         : ${figures("gateway", gu)} | ${figures("direct unprepared", du)} -> p50 latency ${(gu.p50_us / du.p50_us).toFixed(2)}x (no goal)`);
  const bare = by("BM_DirectBare_SelectOne/real_time/threads:1");
  if (bare) console.log(`statement alone, no transaction framing: ${bare.req_per_s.toFixed(0)} req/s p50 ${bare.p50_us.toFixed(0)} us`);
' "$out"
