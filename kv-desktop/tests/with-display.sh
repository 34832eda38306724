#!/usr/bin/env bash
# with-display.sh COMMAND...: runs COMMAND on a private X server (Xvfb, one
# 1920x1080 screen) with a window manager, as the window tests need: without
# one nothing maximises, centres or enforces size hints.
set -euo pipefail
if ! command -v xvfb-run >/dev/null || ! command -v openbox >/dev/null; then
  echo "with-display.sh: xvfb-run and openbox are needed (see kv-desktop/apt-packages.txt)" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c '
  wm_log=$(mktemp)
  openbox --sm-disable >"$wm_log" 2>&1 &
  wm=$!
  # On a busy machine the window manager can take seconds to come up; the
  # tests mean nothing without it.
  ready=no
  for _ in $(seq 1 300); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then ready=yes; break; fi
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$ready" != yes ]; then
    echo "with-display.sh: the window manager (openbox) did not start:" >&2
    cat "$wm_log" >&2
    kill "$wm" 2>/dev/null || true
    exit 1
  fi
  status=0
  "$@" || status=$?
  kill "$wm" 2>/dev/null || true
  rm -f "$wm_log"
  exit "$status"' with-display "$@"
