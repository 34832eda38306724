#!/usr/bin/env bash
# with-display.sh COMMAND...: runs COMMAND on a private X server (Xvfb, one
# 1920x1080 screen) with a window manager, as the window tests need: without
# one nothing maximises, centres or enforces size hints.
#
# On a machine where many X servers start at once, a fresh server now and
# then cannot be reached or its window manager cannot start; the set-up is
# then tried again on a new display (three times at most). COMMAND itself
# runs at most once.
set -euo pipefail
if ! command -v xvfb-run >/dev/null || ! command -v openbox >/dev/null; then
  echo "with-display.sh: xvfb-run and openbox are needed (see kv-desktop/apt-packages.txt)" >&2
  exit 1
fi
started=$(mktemp)  # becomes non-empty once COMMAND has been started
trap 'rm -f "$started"' EXIT
for attempt in 1 2 3; do
  status=0
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c '
    started=$1; shift
    wm_log=$(mktemp)
    ready=no
    # On a busy machine the server and then the window manager can take
    # seconds to come up; the tests mean nothing without them.
    for _ in $(seq 1 100); do
      xprop -root >/dev/null 2>&1 && { ready=yes; break; }
      sleep 0.1
    done
    if [ "$ready" = yes ]; then
      openbox --sm-disable >"$wm_log" 2>&1 &
      wm=$!
      ready=no
      for _ in $(seq 1 300); do
        if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then ready=yes; break; fi
        kill -0 "$wm" 2>/dev/null || break
        sleep 0.1
      done
    fi
    if [ "$ready" != yes ]; then
      echo "with-display.sh: display $DISPLAY or its window manager (openbox) did not start:" >&2
      cat "$wm_log" >&2
      [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
      rm -f "$wm_log"
      exit 1
    fi
    echo yes >"$started"
    status=0
    "$@" || status=$?
    kill "$wm" 2>/dev/null || true
    rm -f "$wm_log"
    exit "$status"' with-display "$started" "$@" || status=$?
  if [ -s "$started" ] || [ "$status" -eq 0 ]; then exit "$status"; fi
  [ "$attempt" -lt 3 ] && echo "with-display.sh: trying again on a new display (attempt $((attempt + 1)) of 3)" >&2
done
echo "with-display.sh: no usable display after 3 attempts" >&2
exit 1
