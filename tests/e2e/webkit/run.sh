#!/usr/bin/env bash
# Runs the real-engine tests inside the X server and session bus that xvfb-run and
# dbus-run-session start for it, with a window manager: notification windows must keep the
# place they ask for on a desktop that places windows itself.
set -euo pipefail
cd "$(dirname "$0")"
source ../window_manager.sh
# Every *.test.mjs here is a real-engine test; a new flow joins by adding its file.
node --test --test-concurrency=1 ./*.test.mjs
