#!/usr/bin/env bash
# Integration tests of the account engine: starts the built development server on free loopback
# ports with a fresh data folder and a database file in it, runs tests/integration against it
# (the real engine over the node platform on real data folders), then stops it. Tests that
# restart a server start one of their own from DEVSERVER_BIN.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/devserver.sh

start_devserver @DATA@/state.sqlite3

# One file at a time: knobs are server-wide and the reliability runs want the machine.
status=0
node --test --test-concurrency=1 tests/integration/ || status=$?
devserver_alive || status=1
exit $status
