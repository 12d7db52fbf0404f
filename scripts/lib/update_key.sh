# Sourced by the scripts that build or start the development server: publisher_key DIR prints
# the base64 Ed25519 public key of DIR/publisher.key, making the key first when DIR has none
# (the development server signs its updates with the same file), so that the program is built
# to take updates from that server only.
publisher_key() {
  local dir=$1
  mkdir -p "$dir"
  chmod 700 "$dir"
  if [[ ! -s $dir/publisher.key ]]; then
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$dir/publisher.key.tmp" 2>/dev/null)
    mv "$dir/publisher.key.tmp" "$dir/publisher.key"
  fi
  # The last 32 bytes of the public key's DER form are the raw key.
  openssl pkey -in "$dir/publisher.key" -pubout -outform DER | tail -c 32 | base64 -w0
}

# The development server's data folder, as scripts/run uses it.
devserver_data_dir() {
  echo "${XDG_DATA_HOME:-$HOME/.local/share}/tolva-devserver"
}
