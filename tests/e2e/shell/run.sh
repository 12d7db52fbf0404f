#!/usr/bin/env bash
# Runs the shell tests inside the X server and session bus that xvfb-run and dbus-run-session
# start for it, with a window manager so that size limits and minimising behave as on a desktop.
set -euo pipefail
cd "$(dirname "$0")"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
node --test --test-concurrency=1 shell.test.mjs tray.test.mjs
