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
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill "$wm" 2>/dev/null || true
  exit "$status"' with-display "$@"
