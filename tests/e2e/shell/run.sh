#!/usr/bin/env bash
# Runs the shell tests inside the X server and session bus that xvfb-run and dbus-run-session
# start for it, with a window manager so that size limits and minimising behave as on a desktop.
set -euo pipefail
cd "$(dirname "$0")"
source ../window_manager.sh
node --test --test-concurrency=1 shell.test.mjs tray.test.mjs
