#!/usr/bin/env bash
# Page test: a development build of the page in headless Chromium against tools/devbridge, with
# the development server for the pages that log in, and the login screens against a development
# server the test file starts, kills and restarts on a folder of its own. Also checks that the
# packaged build carries no development endpoint. Screenshots of the screens land in
# build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/devserver.sh

devbridge_bin=build/tools/devbridge/tolva-devbridge
server_bin=build/tools/devserver/tolva-devserver
for b in "$devbridge_bin" "$server_bin"; do
  if [[ ! -x $b ]]; then
    echo "missing $b: build first (make build)"
    exit 1
  fi
done

tmp=$(mktemp -d)
devbridge=
cleanup() {
  cleanup_devserver
  if [[ -n $devbridge ]]; then
    kill "$devbridge" 2>/dev/null || true
    wait "$devbridge" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
start_devserver :memory:
# start_devserver sets its own trap; this one also stops the server.
trap cleanup EXIT

# The packaged bundle must never know the development address or the WebSocket form (the port
# as a number of its own: the QR decoder's tables hold longer numbers that contain it).
(cd web && npx vite build --logLevel error --outDir "$tmp/packaged" --emptyOutDir)
if grep -rqE --include='*.js' --include='*.html' '(^|[^0-9])8787([^0-9]|$)|new WebSocket' "$tmp/packaged"; then
  echo "the packaged build contains the development bridge"
  exit 1
fi

free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'
}
port=$(free_port)
page_port=$(free_port)

# The endpoint starts first: the page is built with the token it writes at start.
home=$tmp/home
token_file=$tmp/devbridge.token
mkdir -p "$home"
mkfifo "$tmp/devbridge.out"
# No session bus: a revealed download opens its folder with xdg-open, here a stand-in that notes
# what it was asked to show.
mkdir -p "$tmp/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$tmp/revealed" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
HOME=$home PATH="$tmp/bin:$PATH" DBUS_SESSION_BUS_ADDRESS= "$devbridge_bin" --origin "http://127.0.0.1:$page_port" --port "$port" --token-file "$token_file" \
  >"$tmp/devbridge.out" &
devbridge=$!
exec 3<"$tmp/devbridge.out"
while read -r line <&3; do
  [[ $line == *listening* ]] && break
done
if [[ $line != *listening* ]]; then
  echo "the development endpoint did not start"
  exit 1
fi
cat <&3 >/dev/null &
token=$(<"$token_file")

(cd web && TOLVA_DEV_BRIDGE=1 TOLVA_DEV_BRIDGE_URL="ws://127.0.0.1:$port/?token=$token" \
  npx vite build --logLevel error --outDir dist-dev --emptyOutDir)

DEVBRIDGE_PORT="$port" DEVBRIDGE_HOME="$home" DEVBRIDGE_TOKEN_FILE="$token_file" \
  PAGE_PORT="$page_port" DIST_DEV="$PWD/web/dist-dev" REVEAL_LOG="$tmp/revealed" DEVSERVER_BIN="$server_bin" \
  SCREENSHOTS="$PWD/build/screenshots" \
  node --test --test-concurrency=1 tests/e2e/page_bridge.test.mjs tests/e2e/page_files.test.mjs \
  tests/e2e/login_screens.test.mjs \
  tests/e2e/chat_list.test.mjs \
  tests/e2e/chat_composer.test.mjs \
  tests/e2e/chat_dialogs.test.mjs \
  tests/e2e/chat_view.test.mjs \
  tests/e2e/chat_events.test.mjs \
  tests/e2e/settings_contacts.test.mjs \
  tests/e2e/settings_lock.test.mjs \
  tests/e2e/settings_lock_pages.test.mjs \
  tests/e2e/settings_pages.test.mjs \
  tests/e2e/chat_reliability.test.mjs
