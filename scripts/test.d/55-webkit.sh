#!/usr/bin/env bash
# Real-engine tests: WebKitWebDriver drives the shell's test build (started with --automation)
# under a virtual X server with a private session bus. The session's chatter goes to
# build/webkit-tests.log.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ ! -x build/tolva_test ]]; then
  echo "missing build/tolva_test: build first (make build)"
  exit 1
fi
if ! command -v WebKitWebDriver >/dev/null; then
  echo "missing WebKitWebDriver: scripts/install-deps installs webkit2gtk-driver"
  exit 1
fi
# Flows that need the messenger server start their own from this build.
export DEVSERVER_BIN=${DEVSERVER_BIN:-$PWD/build/tools/devserver/tolva-devserver}
# Screenshots of the screens, named by engine, kept as artefacts (never committed).
export SCREENSHOTS=${SCREENSHOTS:-$PWD/build/screenshots}
log=build/webkit-tests.log
if ! SCREEN_WIDTH=1280 SCREEN_HEIGHT=800 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- bash tests/e2e/webkit/run.sh 2>"$log"; then
  echo "-- last lines of $log:"
  tail -n 40 "$log"
  exit 1
fi
