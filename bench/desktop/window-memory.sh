#!/usr/bin/env bash
# Runs inside a private X display (kv-desktop/tests/with-display.sh): resident
# memory of the shell (its testdrive build: the same program plus a command
# reader, which says when the page has loaded) and of the baseline (bench/desktop/baseline_window.cpp, a
# minimal WebKitGTK program loading the same entry page through the same
# scheme), each read the same time after its page finished loading. Runs
# alternate between the two, each with fresh storage folders; medians.
#
#   window-memory.sh BUILD_DIR [RUNS] [DIST] [SETTLE_MS]
#
# "own" is the program's process, "anon" the anonymous part of it (heap,
# thread stacks, malloc arenas: what the program itself allocated rather than
# the libraries' code and data it maps), "tree" adds WebKit's processes.
set -euo pipefail
export LC_ALL=C NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1" runs="${2:-5}" dist="${3:-$ROOT/kv-web/dist}" settle="${4:-4000}"
testdrive="$build/kv-desktop/kv-desktop-testdrive"
baseline="$build/bench/desktop/kv-window-baseline"
for p in "$testdrive" "$baseline"; do
  [ -x "$p" ] || { echo "window-memory.sh: $p is not built" >&2; exit 1; }
done
[ -f "$dist/dozezevud.html" ] || { echo "window-memory.sh: $dist has no dozezevud.html" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
status_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
rss_tree() {  # KiB resident in a process and all its descendants
  local pid=$1 total child
  total=$(status_kib "$pid" VmRSS)
  total=${total:-0}
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    total=$((total + $(rss_tree "$child")))
  done
  echo "$total"
}

# measure NAME COMMAND...: starts COMMAND, waits for its first output line
# (the load finished), waits SETTLE_MS, records own, anon and tree KiB, stops it.
measure() {
  local name=$1; shift
  local home="$work/home-$name-$RANDOM"
  mkdir -p "$home/data" "$home/cache"
  XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" "$@" > "$work/$name.out" 2>/dev/null &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 1 900); do
    [ -s "$work/$name.out" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/$name.out" ] || { echo "window-memory.sh: $name did not load" >&2; exit 1; }
  sleep "$(awk -v ms="$settle" 'BEGIN { print ms / 1000 }')"
  status_kib "$pid" VmRSS >> "$work/$name-own"
  status_kib "$pid" RssAnon >> "$work/$name-anon"
  rss_tree "$pid" >> "$work/$name-tree"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

hold=$((settle + 60000))
printf ':sleep %s\n:quit\n' "$hold" > "$work/script"
for _ in $(seq 1 "$runs"); do
  measure shell "$testdrive" --script "$work/script"
  measure baseline "$baseline" "$dist" --hold "$hold"
done
for n in shell baseline; do
  for k in own anon tree; do eval "${n}_$k=\$(median < \"\$work/$n-$k\")"; done
done
echo "window memory: resident KiB ${settle} ms after the entry page loaded, median of $runs runs each (machine load $(cut -d' ' -f1-3 /proc/loadavg)):"
echo "window memory:   shell      own $shell_own (anon $shell_anon), with WebKit processes $shell_tree"
echo "window memory:   baseline   own $baseline_own (anon $baseline_anon), with WebKit processes $baseline_tree"
awk -v s="$shell_own" -v b="$baseline_own" -v st="$shell_tree" -v bt="$baseline_tree" \
  'BEGIN { printf "window memory:   ratio shell / baseline: own %.2f, with WebKit processes %.2f\n", s / b, st / bt }'
