#!/usr/bin/env bash
# Conformance tests of the development server: starts the built server on free loopback ports
# with a fresh data folder and an in-memory database, runs tests/devserver against it over
# TLS, then stops it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/devserver.sh

# A test that needs a server of its own (a database file, say) starts DEVSERVER_BIN itself.
start_devserver :memory:

# One file at a time: some knobs (clock, limits, sign-up mode, certificate) are server-wide.
status=0
node --test --test-concurrency=1 tests/devserver/ || status=$?
devserver_alive || status=1
exit $status
