#!/usr/bin/env bash
# Tries the client on this machine against the local stand-in server and Safe:
#   ./scripts/run.sh
# Installs what is missing, builds the client and the stand-in, starts the stand-in on a free
# loopback port with its Safe approving pairings by itself and a small demo vault, and runs the
# client against it. Quitting the client stops the stand-in.
#
# The try-out never touches a real installation: it has its own settings and data folders and
# its own Secret Service (a private keyring) in the try-out folder, ".tryout" in this checkout
# unless MIRVANTA_TRYOUT_DIR names another. Keys, pairing and the stand-in's state stay there, so
# a pairing survives a restart of the try-out; delete the folder to start over.
#
#   ./scripts/run.sh --second-client
# Starts another client of the same account beside a running try-out: it uses the stand-in that
# try-out started, and has settings, data and a private keyring of its own in the try-out
# folder's "second-client". It pairs with the same Safe, which approves it by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
second_client=""
if [ "${1:-}" = "--second-client" ]; then
  second_client=1
  shift
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "run.sh: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "run.sh: the client is a desktop program; start this from a graphical session, or under xvfb-run." >&2
  exit 2
fi

tryout="${MIRVANTA_TRYOUT_DIR:-$root/.tryout}"
if [ -n "$second_client" ]; then
  # The running try-out's stand-in: its address, and the server settings it wrote for clients.
  peer_at=$(cat "$tryout/peer.address" 2>/dev/null || true)
  if [ -z "$peer_at" ] || ! (exec 3<>"/dev/tcp/${peer_at%:*}/${peer_at##*:}") 2>/dev/null \
     || [ ! -x build/mirvanta ]; then
    echo "run.sh: no try-out is running; start one with ./scripts/run.sh first." >&2
    exit 1
  fi
  client_home="$tryout/second-client"
  mkdir -p "$client_home/config/Mirvanta" "$client_home/data"
  chmod 700 "$client_home"
  cp "$tryout/config/Mirvanta/server.ini" "$client_home/config/Mirvanta/server.ini"
  echo "run.sh: a second client of the try-out on $peer_at; its folder $client_home"
else
  ./scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target mirvanta mirvanta-peer mirvanta-support-peer
  client_home="$tryout"
fi
mkdir -p "$tryout/config/Mirvanta" "$tryout/data" "$tryout/peer" "$tryout/support-peer"
chmod 700 "$tryout"
# Scratch space of this run: the stand-in's first line, and the runtime folder of the private
# session bus and keyring. The desktop's own runtime folder ($XDG_RUNTIME_DIR) is left to the
# client: a Wayland client finds the display's socket there.
scratch=$(mktemp -d)
chmod 700 "$scratch"
mkdir -m 700 "$scratch/bus"

peer_pid=""
support_pid=""
cleanup() {
  for pid in $peer_pid $support_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -z "$peer_pid" ] || rm -f "$tryout/peer.address"
  rm -rf "$scratch"
}
trap cleanup EXIT

# Waits for a stand-in started in the background to say "listening <address>" on its first line.
# $1 its pid, $2 the file of its output, $3 its name, $4 its log.
await_listening() {
  for _ in $(seq 1 100); do
    grep -q '^listening ' "$2" 2>/dev/null && break
    kill -0 "$1" 2>/dev/null || { echo "run.sh: the $3 did not start (see $4)" >&2; exit 1; }
    sleep 0.1
  done
  grep -q '^listening ' "$2" || { echo "run.sh: the $3 did not answer in time" >&2; exit 1; }
  sed -n 's/^listening //p' "$2"
}

if [ -z "$second_client" ]; then
  # Port 0: the stand-in takes a free loopback port and says which on its first line. It also
  # announces the client itself as a signed release, so "Check Update" in settings finds one.
  build/tools/peer/mirvanta-peer --port 0 --config-dir "$tryout/config/Mirvanta" \
    --safe auto-approve --demo-vault --state-dir "$tryout/peer" --update-file build/mirvanta \
    >"$scratch/peer.out" 2>"$tryout/peer.log" &
  peer_pid=$!
  peer_at=$(await_listening "$peer_pid" "$scratch/peer.out" "stand-in server" "$tryout/peer.log")
  echo "run.sh: stand-in server and Safe on $peer_at; try-out folder $tryout"
  # Where a second client of the try-out finds it (./scripts/run.sh --second-client).
  printf '%s\n' "$peer_at" >"$tryout/peer.address"
  # The support stand-in beside it, for Settings > Feedback and the debug report: it points the
  # try-out's [support] origin at itself and keeps its tickets in the try-out folder.
  build/tools/support-peer/mirvanta-support-peer --port 0 --config-dir "$tryout/config/Mirvanta" \
    --state-dir "$tryout/support-peer" >"$scratch/support.out" 2>"$tryout/support-peer.log" &
  support_pid=$!
  support_at=$(await_listening "$support_pid" "$scratch/support.out" "support stand-in" "$tryout/support-peer.log")
  echo "run.sh: support stand-in on $support_at"
fi
echo "run.sh: pair with \"Pair with Mobile Device\", \"Start Pairing\": the stand-in Safe scans the code by itself."

# The client runs on a private session bus with its own keyring, kept in the try-out folder. The
# bus and the keyring daemon get the scratch runtime folder (so the keyring's control socket never
# meets the desktop's own keyring); the client gets the desktop's runtime folder back.
export XDG_CONFIG_HOME="$client_home/config" XDG_DATA_HOME="$client_home/data"
# The note editor is a web page; its engine refuses to start as root with its sandbox on (a
# container or a CI machine often runs as root), so only there it runs without it.
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export MIRVANTA_TRYOUT_KEYRING_PASSWORD="${MIRVANTA_TRYOUT_KEYRING_PASSWORD:-mirvanta-tryout}"
export MIRVANTA_DESKTOP_RUNTIME="${XDG_RUNTIME_DIR-}" MIRVANTA_DESKTOP_RUNTIME_SET="${XDG_RUNTIME_DIR+set}"
set +e
XDG_RUNTIME_DIR="$scratch/bus" dbus-run-session -- bash -c '
  printf "%s" "$MIRVANTA_TRYOUT_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || true
  unset MIRVANTA_TRYOUT_KEYRING_PASSWORD
  if [ -n "$MIRVANTA_DESKTOP_RUNTIME_SET" ]; then export XDG_RUNTIME_DIR="$MIRVANTA_DESKTOP_RUNTIME"; else unset XDG_RUNTIME_DIR; fi
  unset MIRVANTA_DESKTOP_RUNTIME MIRVANTA_DESKTOP_RUNTIME_SET
  MIRVANTA_TRYOUT_RUN=$$ "$0" "$@"
  status=$?
  # "Update & Relaunch" starts the client anew as it quits: the try-out lasts while that one runs.
  while grep -qsz "^MIRVANTA_TRYOUT_RUN=$$\$" /proc/[0-9]*/environ; do sleep 1; done
  exit "$status"' "$root/build/mirvanta" "$@"
status=$?
set -e
exit "$status"
