#!/usr/bin/env bash
# Shell test of the page's bridge: the packaged page inside the shell's test build, under a
# virtual X server with a private session bus.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ ! -x build/tolva_test ]]; then
  echo "missing build/tolva_test: build first (make build)"
  exit 1
fi
log=build/shell-bridge-tests.log
if ! xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
  node --test --test-concurrency=1 tests/e2e/shell_bridge.test.mjs 2>"$log"; then
  echo "-- last lines of $log:"
  tail -n 40 "$log"
  exit 1
fi
