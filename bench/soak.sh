#!/usr/bin/env bash
# Soak benchmark of the local broker: 200 traders trading, transferring and watching
# the stream against a throwaway sandbox (10 minutes; --minutes N for a shorter run,
# --traders N for another crowd). Not part of ./kv test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KV_BUILD_DIR="${KV_BUILD_DIR:-$ROOT/build}"
# Every market open at any hour, so the traders' orders are not refused as closed.
export KV_ENGINE_ALL_MARKETS_OPEN=on
exec node --no-warnings "$ROOT/bench/soak/soak.mjs" "$@"
