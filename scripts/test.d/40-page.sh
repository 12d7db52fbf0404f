#!/usr/bin/env bash
# Page test: a development build of the page in headless Chromium against tools/devbridge.
# Also checks that the packaged build carries no development endpoint.
set -euo pipefail
cd "$(dirname "$0")/../.."

bin=build/tools/devbridge/tolva-devbridge
if [[ ! -x $bin ]]; then
  echo "missing $bin: build first (make build)"
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The packaged bundle must never know the development address or the WebSocket form.
(cd web && npx vite build --logLevel error --outDir "$tmp/packaged" --emptyOutDir)
if grep -rqE --include='*.js' --include='*.html' '8787|new WebSocket' "$tmp/packaged"; then
  echo "the packaged build contains the development bridge"
  exit 1
fi

port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
(cd web && TOLVA_DEV_BRIDGE=1 TOLVA_DEV_BRIDGE_URL="ws://127.0.0.1:$port" \
  npx vite build --logLevel error --outDir dist-dev --emptyOutDir)

DEVBRIDGE_BIN="$PWD/$bin" DEVBRIDGE_PORT="$port" DIST_DEV="$PWD/web/dist-dev" \
  node --test --test-concurrency=1 tests/e2e/page_bridge.test.mjs
