#!/usr/bin/env bash
# Resident memory of the client with 10,000 passwords listed and one open, against KeePassXC's
# window holding the same 10,000 entries, both under one Xvfb in one run. Run by hand (it takes
# a few minutes; ctest never runs it):
#
#   bench/Passwords/Screens/memory.sh [BUILD_DIR] [COUNT]
#
# BUILD_DIR (default: build) is a configured build folder of this checkout; the script builds
# the stand-in and bench_pswds_memory_client in it. COUNT (default: 10000) is the number of
# passwords. Needs Xvfb, xdotool, keepassxc and keepassxc-cli (scripts/install-deps.sh).
#
# The stand-in seeds COUNT passwords (--seed-passwords) and approves the pairing by itself; the
# client (bench_pswds_memory_client: the client's start-up, driven through pairing, the passwords
# section and one opened password) says "ready" once every row is listed and the password shows.
# The stand-in then writes the same entries out (--seed-export); they become a KeePass XML file,
# keepassxc-cli imports it into a database, and the keepassxc window opens it, unlocked with the
# password on standard input, with its first entry selected. Each figure is VmRSS from
# /proc/PID/status, read after the program has been idle for SETTLE seconds (default 5).
# Output: one line per program and the ratio client / KeePassXC.
#
# To see where the client's memory goes, run it under heaptrack (the figure printed then
# includes heaptrack's own share):
#   MEMORY_CLIENT_WRAPPER="heaptrack -o /tmp/client" bench/Passwords/Screens/memory.sh
#   heaptrack_print --print-leaks 1 /tmp/client.*.zst   # "leaked": what was held when stopped
set -euo pipefail
cd "$(dirname "$0")/../../.."
root=$(pwd)
build="${1:-build}"
count="${2:-10000}"
settle="${SETTLE:-5}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

for tool in Xvfb xdotool keepassxc keepassxc-cli python3; do
  command -v "$tool" >/dev/null || { echo "memory.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
cmake --build "$build" --target mirvanta-peer bench_pswds_memory_client >/dev/null
peer="$build/tools/peer/mirvanta-peer"
client="$build/bench/Passwords/Screens/bench_pswds_memory_client"

scratch=$(mktemp -d)
chmod 700 "$scratch"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# Waits up to $2 seconds for command $1 to succeed; $3 names the wait in the failure message.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "memory.sh: timed out waiting for $3" >&2; return 1; }
    sleep 0.5
  done
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# One X server for both programs; it picks a free display number and writes it on fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
pids+=($!)
wait_for '[ -s "$scratch/display" ]' 20 "Xvfb"
DISPLAY=":$(head -1 "$scratch/display")"
export DISPLAY
export QT_QPA_PLATFORM=xcb
echo "memory.sh: Xvfb on $DISPLAY; seeding $count passwords"

# --- the client ------------------------------------------------------------------------------
mkdir -p "$scratch/client/config/Mirvanta" "$scratch/client/data" "$scratch/client/cache" "$scratch/peer"
"$peer" --port 0 --config-dir "$scratch/client/config/Mirvanta" --safe auto-approve \
  --seed-passwords "$count" --state-dir "$scratch/peer" >"$scratch/peer.out" 2>"$scratch/peer.log" &
pids+=($!)
wait_for 'grep -q "^listening " "$scratch/peer.out"' 600 "the stand-in (see its log)"

# No Secret Service on the bus: the client keeps its pairing in memory, quickly and privately.
# As root the note editor's web engine needs its sandbox off (it is not started on this road).
(
  export XDG_CONFIG_HOME="$scratch/client/config" XDG_DATA_HOME="$scratch/client/data"
  export XDG_CACHE_HOME="$scratch/client/cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus"
  if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
  # shellcheck disable=SC2086 # the wrapper is a command line of its own
  exec ${MEMORY_CLIENT_WRAPPER:-} "$client" "$count"
) >"$scratch/client.out" 2>"$scratch/client.log" &
client_pid=$!
pids+=("$client_pid")
if ! wait_for 'grep -q "^ready " "$scratch/client.out" || ! kill -0 '"$client_pid"' 2>/dev/null' 900 "the client"; then
  cat "$scratch/client.log" >&2; exit 1
fi
grep -q "^ready " "$scratch/client.out" || { echo "memory.sh: the client stopped:" >&2; cat "$scratch/client.log" >&2; exit 1; }
# The client names its own process: with a wrapper in front, $client_pid is the wrapper's.
read -r _ ready_pid client_rows client_open < <(grep "^ready " "$scratch/client.out" | head -1)
grep -E '^(pairing|listing|opening):' "$scratch/client.log" | sed 's/^/memory.sh: client /' || true
sleep "$settle"
client_rss=$(rss_kib "$ready_pid")
kill "$client_pid"

# --- KeePassXC -------------------------------------------------------------------------------
"$peer" --seed-passwords "$count" --seed-export "$scratch/entries.json"
python3 - "$scratch/entries.json" "$scratch/entries.xml" <<'PY'
import base64, json, sys, uuid
from xml.sax.saxutils import escape

entries = json.load(open(sys.argv[1]))

def field(key, value, protect=False):
    attr = ' ProtectInMemory="True"' if protect else ''
    return f'<String><Key>{key}</Key><Value{attr}>{escape(value)}</Value></String>'

def new_uuid():
    return base64.b64encode(uuid.uuid4().bytes).decode()

out = ['<?xml version="1.0" encoding="utf-8" standalone="yes"?>',
       '<KeePassFile><Meta><Generator>memory.sh</Generator><DatabaseName>mem</DatabaseName></Meta>',
       f'<Root><Group><UUID>{new_uuid()}</UUID><Name>Root</Name>']
for e in entries:
    out.append(f'<Entry><UUID>{new_uuid()}</UUID>' + field('Title', e['title']) + field('URL', e['url'])
               + field('UserName', e['username']) + field('Password', e['password'], True)
               + field('Notes', e['note']) + '</Entry>')
out.append('</Group></Root></KeePassFile>')
open(sys.argv[2], 'w').write('\n'.join(out))
PY
kpx_password="memory-bench"
mkdir -p "$scratch/kpx/home" "$scratch/kpx/config" "$scratch/kpx/cache" "$scratch/kpx/data"
mkdir -m 700 "$scratch/kpx/run"
if ! printf '%s\n%s\n' "$kpx_password" "$kpx_password" |
  keepassxc-cli import -q -p "$scratch/entries.xml" "$scratch/kpx/mem.kdbx" >/dev/null 2>"$scratch/import.log"; then
  cat "$scratch/import.log" >&2; exit 1
fi
# A fresh profile: no update check, no tray icon, no recent files.
cat >"$scratch/kpx/config/keepassxc.ini" <<'INI'
[General]
UpdateCheckMessageShown=true
RememberLastDatabases=false
[GUI]
CheckForUpdates=false
ShowTrayIcon=false
INI
(
  export HOME="$scratch/kpx/home" XDG_CONFIG_HOME="$scratch/kpx/config" XDG_CACHE_HOME="$scratch/kpx/cache"
  export XDG_DATA_HOME="$scratch/kpx/data" DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus"
  # Its single-instance socket lives here: another KeePassXC on this machine cannot take the
  # database over.
  export XDG_RUNTIME_DIR="$scratch/kpx/run"
  exec keepassxc --config "$scratch/kpx/config/keepassxc.ini" --pw-stdin "$scratch/kpx/mem.kdbx" <<<"$kpx_password"
) >"$scratch/kpx.out" 2>"$scratch/kpx.log" &
kpx_pid=$!
pids+=("$kpx_pid")
# The window's title loses "[Locked]" once the database is open.
kpx_window() { xdotool search --pid "$kpx_pid" --name 'mem.*KeePassXC' 2>/dev/null | head -1; }
unlocked() {
  local w; w=$(kpx_window)
  [ -n "$w" ] && ! xdotool getwindowname "$w" | grep -q 'Locked'
}
if ! wait_for unlocked 300 "KeePassXC to open the database"; then cat "$scratch/kpx.log" >&2; exit 1; fi
# One entry open in its preview, as one password is open in the client.
window=$(kpx_window)
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" Down 2>/dev/null || true
sleep "$settle"
kpx_rss=$(rss_kib "$kpx_pid")
kpx_title=$(xdotool getwindowname "$window")

echo "client:   VmRSS $((client_rss / 1024)) MiB ($client_rss KiB), $client_rows rows listed, password $client_open open"
echo "KeePassXC: VmRSS $((kpx_rss / 1024)) MiB ($kpx_rss KiB), window \"$kpx_title\", $count entries"
awk -v a="$client_rss" -v b="$kpx_rss" 'BEGIN { printf "ratio client / KeePassXC: %.2f (goal: at most 1)\n", a / b }'
