#!/usr/bin/env bash
# Integration tests of the account engine: starts the built development server on free loopback
# ports with a fresh data folder and a database file in it, runs tests/integration against it
# (the real engine over the node platform on real data folders), then stops it. Tests that
# restart a server (the main and fallback pair of the supervision tests among them) start their
# own from DEVSERVER_BIN, each on free ports with a data folder and a database file of its own,
# and stop them when their file ends; the remembered-login tests start DEVBRIDGE_BIN with a
# private HOME and no session bus.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/devserver.sh
export DEVBRIDGE_BIN=${DEVBRIDGE_BIN:-build/tools/devbridge/tolva-devbridge}
[[ -x $DEVBRIDGE_BIN ]] || { echo "missing $DEVBRIDGE_BIN (run scripts/build)"; exit 1; }

start_devserver @DATA@/state.sqlite3
# The controller takes the server's releases only with the key the program was built with.
export TOLVA_UPDATE_KEY=$DEVSERVER_PUBLISHER

# One file at a time: knobs are server-wide and the reliability runs want the machine.
status=0
node --test --test-concurrency=1 tests/integration/ || status=$?
devserver_alive || status=1
exit $status
