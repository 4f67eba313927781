#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked, throw-away gnome-keyring, so
# that Secret Service tests never touch the user's own keyring or home folder.
set -euo pipefail
tmp_home=$(mktemp -d)
trap 'rm -rf "$tmp_home"' EXIT
export HOME="$tmp_home"
export XDG_RUNTIME_DIR="$tmp_home/run"
export XDG_DATA_HOME="$tmp_home/.local/share"
export XDG_CONFIG_HOME="$tmp_home/.config"
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
# Not exec'd: the trap above removes the throw-away home once the session ends.
dbus-run-session -- bash -c '
  printf "mirvanta-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || true
  exec "$@"' with-keyring "$@"
