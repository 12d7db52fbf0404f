#!/usr/bin/env bash
# Shell tests: the real program under a virtual X server with a private session bus. The
# session's own chatter (bus activations, portals) goes to build/shell-tests.log.
set -euo pipefail
cd "$(dirname "$0")/../.."
log=build/shell-tests.log
if ! xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- bash tests/e2e/shell/run.sh 2>"$log"; then
  echo "-- last lines of $log:"
  tail -n 40 "$log"
  exit 1
fi
