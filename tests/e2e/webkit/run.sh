#!/usr/bin/env bash
# Runs the real-engine tests inside the X server and session bus that xvfb-run and
# dbus-run-session start for it, with a window manager: notification windows must keep the
# place they ask for on a desktop that places windows itself.
set -euo pipefail
cd "$(dirname "$0")"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true; wait $wm 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
# Every *.test.mjs here is a real-engine test; a new flow joins by adding its file.
node --test --test-concurrency=1 ./*.test.mjs
