# Sourced by test levels that need the development server: start_devserver DB starts the built
# server on free loopback ports with a fresh data folder (database DB, ":memory:" or a path in
# "$data"), exports DEVSERVER_PORT, DEVSERVER_CONTROL_PORT, DEVSERVER_FP, DEVSERVER_DATA,
# DEVSERVER_PUBLISHER (its update key) and DEVSERVER_BIN, and stops it and removes the folder
# when the script exits. It signs updates with the development server's publisher key, the one
# the program was built with (scripts/build). devserver_alive
# reports (with its standard error) whether it still runs.

# DEVSERVER_BIN may name another build of the server, one with sanitizers for instance.
bin=${DEVSERVER_BIN:-build/tools/devserver/tolva-devserver}
data=
pid=

cleanup_devserver() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [[ -n $data ]] && rm -rf "$data"
}

start_devserver() {
  [[ -x $bin ]] || { echo "missing $bin (run scripts/build)"; exit 1; }
  data=$(mktemp -d "${TMPDIR:-/tmp}/tolva-devserver-test.XXXXXX")
  trap cleanup_devserver EXIT
  local out="$data/stdout" db=${1//@DATA@/$data}
  source scripts/lib/update_key.sh
  publisher_key "$(devserver_data_dir)" >/dev/null
  cp "$(devserver_data_dir)/publisher.key" "$data/publisher.key"
  "$bin" --port 0 --control-port 0 --data "$data" --db "$db" --idle 60 >"$out" 2>"$data/stderr" &
  pid=$!
  for _ in $(seq 100); do
    grep -q '^fingerprint ' "$out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { cat "$data/stderr"; exit 1; }
    sleep 0.1
  done
  grep -q '^fingerprint ' "$out" || { echo "the server did not start"; exit 1; }
  export DEVSERVER_PORT DEVSERVER_CONTROL_PORT DEVSERVER_FP DEVSERVER_PUBLISHER DEVSERVER_DATA="$data"
  export DEVSERVER_BIN="$bin"
  DEVSERVER_PORT=$(sed -n 's/^listening 127.0.0.1:\([0-9]*\)$/\1/p' "$out")
  DEVSERVER_CONTROL_PORT=$(sed -n 's/^control 127.0.0.1:\([0-9]*\)$/\1/p' "$out")
  DEVSERVER_FP=$(sed -n 's/^fingerprint \([0-9a-f]\{64\}\)$/\1/p' "$out")
  DEVSERVER_PUBLISHER=$(sed -n 's/^publisher \([A-Za-z0-9+/]\{43\}=\)$/\1/p' "$out")
}

devserver_alive() {
  kill -0 "$pid" 2>/dev/null && return 0
  echo "the server stopped during the tests:"
  cat "$data/stderr"
  return 1
}
