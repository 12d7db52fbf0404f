#!/usr/bin/env bash
# Conformance tests of the development server: starts the built server on free loopback ports
# with a fresh data folder and an in-memory database, runs tests/devserver against it over
# TLS, then stops it.
set -euo pipefail
cd "$(dirname "$0")/../.."

# DEVSERVER_BIN may name another build of the server, one with sanitizers for instance.
bin=${DEVSERVER_BIN:-build/tools/devserver/tolva-devserver}
[[ -x $bin ]] || { echo "missing $bin (run scripts/build)"; exit 1; }

data=$(mktemp -d "${TMPDIR:-/tmp}/tolva-devserver-test.XXXXXX")
out="$data/stdout"
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT

"$bin" --port 0 --control-port 0 --data "$data" --db :memory: --idle 60 >"$out" 2>"$data/stderr" &
pid=$!
for _ in $(seq 100); do
  grep -q '^fingerprint ' "$out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$data/stderr"; exit 1; }
  sleep 0.1
done
grep -q '^fingerprint ' "$out" || { echo "the server did not start"; exit 1; }

# A test that needs a server of its own (a database file, say) starts DEVSERVER_BIN itself.
export DEVSERVER_PORT DEVSERVER_CONTROL_PORT DEVSERVER_FP DEVSERVER_DATA="$data" DEVSERVER_BIN="$bin"
DEVSERVER_PORT=$(sed -n 's/^listening 127.0.0.1:\([0-9]*\)$/\1/p' "$out")
DEVSERVER_CONTROL_PORT=$(sed -n 's/^control 127.0.0.1:\([0-9]*\)$/\1/p' "$out")
DEVSERVER_FP=$(sed -n 's/^fingerprint \([0-9a-f]\{64\}\)$/\1/p' "$out")

# One file at a time: some knobs (clock, limits, sign-up mode, certificate) are server-wide.
status=0
node --test --test-concurrency=1 tests/devserver/ || status=$?
if ! kill -0 "$pid" 2>/dev/null; then
  echo "the server stopped during the tests:"
  cat "$data/stderr"
  status=1
fi
exit $status
