#!/usr/bin/env bash
# Starts a throwaway local broker for tests: free ports, a temporary data
# directory, the same launcher (kv-sandbox/sandbox.sh) in the background.
# Waits for "sandbox ready", then prints shell assignments:
#
#   KV_SANDBOX_DIR=/tmp/kv-sandbox.Ab12Cd
#   KV_SANDBOX_JSON=/tmp/kv-sandbox.Ab12Cd/sandbox.json
#   KV_SANDBOX_PID=12345            (the launcher; stop-sandbox.sh stops it)
#   KV_PG_PORT=... KV_GATEWAY_PORT=... KV_ENGINE_PORT=... KV_AGENT_PORT=...
#
# Options:
#   --state-file FILE   also write those lines to FILE (for CTest fixtures)
#   --json              print one JSON object instead ({"dir","json","pid","log",
#                       "pgPort","gatewayPort","enginePort","agentPort"}) for Node
#   --dir DIR           reuse DIR as the data directory (e.g. a second start)
#   --db-only           PostgreSQL, migrations and demo user only; no services
# Environment: KV_BUILD_DIR (default <repo>/build) as for the launcher.
# Exits non-zero, printing the launcher's log, when the sandbox does not start;
# nothing is left behind then.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
export KV_BUILD_DIR="${KV_BUILD_DIR:-$ROOT/build}"
READY_TIMEOUT="${KV_READY_TIMEOUT:-180}"

state_file="" json=0 dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --state-file) state_file="$2"; shift 2 ;;
    --json) json=1; shift ;;
    --dir) dir="$2"; shift 2 ;;
    --db-only) export KV_SANDBOX_SERVICES=none; shift ;;
    *) echo "start-sandbox: unknown option $1" >&2; exit 2 ;;
  esac
done

tool=""
for d in "$KV_BUILD_DIR/kv-sandbox/common" "$KV_BUILD_DIR/common"; do
  [ -x "$d/kv-tool" ] && { tool="$d/kv-tool"; break; }
done
[ -n "$tool" ] || { echo "start-sandbox: kv-tool is not built under $KV_BUILD_DIR" >&2; exit 1; }

if [ -z "$dir" ]; then dir=$(mktemp -d "${TMPDIR:-/tmp}/kv-sandbox.XXXXXX"); fi
mkdir -p "$dir"
read -r pg gw en ag <<<"$("$tool" free-ports 4)"
export KV_SANDBOX_DIR="$dir" KV_PG_PORT="$pg" KV_GATEWAY_PORT="$gw" KV_ENGINE_PORT="$en" KV_AGENT_PORT="$ag"
export KV_PG_FSYNC=off

log="$dir/sandbox.log"
# setsid: own session, so the launcher outlives this script and a test
# runner's Ctrl-C does not hit it half-way; stop-sandbox.sh stops it.
setsid "$ROOT/kv-sandbox/sandbox.sh" >"$log" 2>&1 </dev/null &
pid=$!

for ((i = 0; i < READY_TIMEOUT * 5; i++)); do
  grep -q '^sandbox ready' "$log" 2>/dev/null && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "start-sandbox: the launcher exited before it was ready; its log:" >&2
    sed 's/^/  | /' "$log" >&2
    KV_SANDBOX_DIR="$dir" "$ROOT/kv-sandbox/sandbox.sh" reset >/dev/null 2>&1 || true
    exit 1
  fi
  sleep 0.2
done
if ! grep -q '^sandbox ready' "$log"; then
  echo "start-sandbox: not ready after ${READY_TIMEOUT}s; its log:" >&2
  sed 's/^/  | /' "$log" >&2
  "$HERE/stop-sandbox.sh" "$dir" >/dev/null 2>&1 || true
  exit 1
fi
echo "$pid" >"$dir/launcher.pid"

lines="KV_SANDBOX_DIR=$dir
KV_SANDBOX_JSON=$dir/sandbox.json
KV_SANDBOX_PID=$pid
KV_SANDBOX_LOG=$log
KV_PG_PORT=$pg
KV_GATEWAY_PORT=$gw
KV_ENGINE_PORT=$en
KV_AGENT_PORT=$ag"
[ -n "$state_file" ] && printf '%s\n' "$lines" >"$state_file"
if [ "$json" = 1 ]; then
  printf '{"dir":"%s","json":"%s/sandbox.json","pid":%s,"log":"%s","pgPort":%s,"gatewayPort":%s,"enginePort":%s,"agentPort":%s}\n' \
    "$dir" "$dir" "$pid" "$log" "$pg" "$gw" "$en" "$ag"
else
  printf '%s\n' "$lines"
fi
