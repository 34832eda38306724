#!/usr/bin/env bash
# Stops a sandbox started by start-sandbox.sh and removes its data directory
# and database cluster.
#
#   stop-sandbox.sh DIR|STATE_FILE [--keep]
#
# DIR is the KV_SANDBOX_DIR it printed; STATE_FILE the file of --state-file.
# --keep stops it but keeps the data (for a second start with --dir).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"

[ $# -ge 1 ] || { echo "usage: stop-sandbox.sh DIR|STATE_FILE [--keep]" >&2; exit 2; }
target="$1" keep=0
[ "${2:-}" = --keep ] && keep=1

if [ -f "$target" ]; then
  dir=$(sed -n 's/^KV_SANDBOX_DIR=//p' "$target")
  [ -n "$dir" ] || { echo "stop-sandbox: $target has no KV_SANDBOX_DIR" >&2; exit 2; }
else
  dir="$target"
fi
[ -d "$dir" ] || exit 0  # already gone

pid=$(cat "$dir/launcher.pid" 2>/dev/null || true)
if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 300; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "stop-sandbox: launcher $pid did not stop in 30s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
fi
rm -f "$dir/launcher.pid"
[ "$keep" = 1 ] && exit 0
# reset also stops a cluster or services a killed launcher left behind.
KV_SANDBOX_DIR="$dir" "$ROOT/kv-sandbox/sandbox.sh" reset >/dev/null
[ -f "$target" ] && [ "$target" != "$dir" ] && rm -f "$target"
exit 0
