#!/usr/bin/env bash
# Runs inside a private X display (kv-desktop/tests/with-display.sh): the time
# from process start to the first load-finished of the entry page, for the
# shell (its testdrive build: the same program plus a command reader) and for
# the baseline, a minimal WebKitGTK program of our own loading the same page
# through the same scheme from the plain files (bench/desktop/baseline_window.cpp).
# The clock starts here, just before each program is launched, and stops at
# the wall-clock time the program reports for load-finished. Runs alternate
# between the two after one unmeasured start of each, each run with fresh
# storage folders. Then resident memory after load.
#
#   window-start.sh BUILD_DIR [RUNS] [DIST]
set -euo pipefail
export LC_ALL=C NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1" runs="${2:-5}" dist="${3:-$ROOT/kv-web/dist}"
testdrive="$build/kv-desktop/kv-desktop-testdrive"
shell="$build/kv-desktop/kv-desktop"
baseline="$build/bench/desktop/kv-window-baseline"
for p in "$testdrive" "$shell" "$baseline"; do
  [ -x "$p" ] || { echo "window-start.sh: $p is not built" >&2; exit 1; }
done
[ -f "$dist/dozezevud.html" ] || { echo "window-start.sh: $dist has no dozezevud.html" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }

rss_tree() {  # KiB resident in a process and all its descendants
  local pid=$1 total=0 kib child
  kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  total=$((total + ${kib:-0}))
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    total=$((total + $(rss_tree "$child")))
  done
  echo "$total"
}

printf ':stats\n:quit\n' > "$work/script"
run=0
# start_to_load NAME COMMAND...: milliseconds from launch to load-finished;
# the program's first output line carries loadedAtUnixMs. Its whole output
# is kept in $work/NAME.out.
start_to_load() {
  local name=$1; shift
  run=$((run + 1))
  local home="$work/home-$run"
  mkdir -p "$home/data" "$home/cache"
  local t0=$EPOCHREALTIME
  XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" "$@" > "$work/$name.out" 2>/dev/null || true
  local loaded
  loaded=$(head -n 1 "$work/$name.out" | field loadedAtUnixMs)
  [ -n "$loaded" ] || { echo "window-start.sh: $name did not report a load: $(head -c 300 "$work/$name.out")" >&2; exit 1; }
  awk -v t0="$t0" -v t1="$loaded" 'BEGIN { printf "%.1f\n", t1 - t0 * 1000 }'
}

start_to_load shell "$testdrive" --script "$work/script" >/dev/null
start_to_load baseline "$baseline" "$dist" >/dev/null
: > "$work/shell-ms"; : > "$work/baseline-ms"; : > "$work/rss-shell"; : > "$work/rss-children"
for _ in $(seq 1 "$runs"); do
  start_to_load shell "$testdrive" --script "$work/script" >> "$work/shell-ms"
  sed -n 2p "$work/shell.out" | field shellRssKiB >> "$work/rss-shell"
  sed -n 2p "$work/shell.out" | field childrenRssKiB >> "$work/rss-children"
  start_to_load baseline "$baseline" "$dist" >> "$work/baseline-ms"
done
shell_ms=$(median < "$work/shell-ms")
baseline_ms=$(median < "$work/baseline-ms")
echo "window: process start to first load-finished of dozezevud.html, median of $runs starts each:"
echo "window:   shell    $shell_ms ms   (runs: $(tr '\n' ' ' < "$work/shell-ms"))"
echo "window:   baseline $baseline_ms ms   (minimal WebKitGTK program, same page and scheme; runs: $(tr '\n' ' ' < "$work/baseline-ms"))"
awk -v s="$shell_ms" -v b="$baseline_ms" 'BEGIN { printf "window:   ratio shell / baseline %.2f\n", s / b }'
echo "window: resident memory after load (testdrive): shell $(median < "$work/rss-shell") KiB, WebKit child processes $(median < "$work/rss-children") KiB"

# The shipped binary has no hooks: give it the shell's median start twice
# over, then read its memory.
home="$work/home-shipped"; mkdir -p "$home/data" "$home/cache"
XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" "$shell" >/dev/null 2>&1 &
pid=$!
sleep "$(awk -v ms="$shell_ms" 'BEGIN { s = 2 * ms / 1000; print (s < 3 ? 3 : s) }')"
own=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
all=$(rss_tree "$pid")
kill "$pid"; wait "$pid" 2>/dev/null || true
echo "window: resident memory of kv-desktop after load: shell $own KiB, with WebKit processes $all KiB"
