#!/usr/bin/env bash
# Runs inside a private X display (kv-desktop/tests/with-display.sh): times
# start to first load-finished of the entry page and reads resident memory.
set -euo pipefail
build="$1" runs="${2:-5}"
testdrive="$build/kv-desktop/kv-desktop-testdrive"
shell="$build/kv-desktop/kv-desktop"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NO_AT_BRIDGE=1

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
: > "$work/load" ; : > "$work/shell" ; : > "$work/children"
for i in $(seq 1 "$runs"); do
  home="$work/home-$i"; mkdir -p "$home/data" "$home/cache"
  out=$(XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" "$testdrive" --script "$work/script" 2>/dev/null)
  stats=$(printf '%s\n' "$out" | sed -n 2p)
  printf '%s\n' "$stats" | field startToLoadMs >> "$work/load"
  printf '%s\n' "$stats" | field shellRssKiB >> "$work/shell"
  printf '%s\n' "$stats" | field childrenRssKiB >> "$work/children"
done
echo "window: start to first load-finished of dozezevud.html, median of $runs cold starts: $(median < "$work/load") ms"
echo "window: resident memory after load (testdrive): shell $(median < "$work/shell") KiB, WebKit child processes $(median < "$work/children") KiB"

# The shipped binary has no hooks: give it the median load time twice over,
# then read its memory.
home="$work/home-shell"; mkdir -p "$home/data" "$home/cache"
XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" "$shell" >/dev/null 2>&1 &
pid=$!
sleep "$(awk -v ms="$(median < "$work/load")" 'BEGIN { s = 2 * ms / 1000; print (s < 3 ? 3 : s) }')"
own=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
all=$(rss_tree "$pid")
kill "$pid"; wait "$pid" 2>/dev/null || true
echo "window: resident memory of kv-desktop after load: shell $own KiB, with WebKit processes $all KiB"
