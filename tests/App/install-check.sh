#!/usr/bin/env bash
# Installs the build into a throw-away prefix (with a space in its path, which the desktop entry
# must quote) and checks the installed tree: the program, the stand-in server, the icon, and a
# desktop entry whose Exec line starts the installed program as the handler of mirvanta: links -
# a first start runs, a second start hands its link to it and exits.
#   install-check.sh <build folder>
set -euo pipefail
build="$1"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install-check: $*" >&2; exit 1; }

prefix="$work/install prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install failed"; }

program="$prefix/bin/mirvanta"
entry="$prefix/share/applications/mirvanta.desktop"
for f in "$program" "$prefix/bin/mirvanta-peer"; do [ -x "$f" ] || fail "$f is not installed as a program"; done
[ -s "$prefix/share/icons/hicolor/scalable/apps/mirvanta.svg" ] || fail "the icon is not installed"
[ -f "$entry" ] || fail "the desktop entry is not installed"
grep -qx 'MimeType=x-scheme-handler/mirvanta;' "$entry" || fail "the entry does not claim mirvanta: links"
grep -qx 'Icon=mirvanta' "$entry" || fail "the entry names no icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
fi
if command -v update-desktop-database >/dev/null; then
  grep -q '^x-scheme-handler/mirvanta=mirvanta.desktop;' "$prefix/share/applications/mimeinfo.cache" \
    || fail "the MIME cache of the installed entries does not name it"
fi

# The Exec line, read as a launcher reads it (the value's own escapes, then the quoting, which a
# shell's double quotes read the same way), with the link in place of %u.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$(printf '%s\n' "$exec_line" | wc -l)" -eq 1 ] || fail "the entry needs exactly one Exec line"
# The program replaces the shell that launches it, so that a launch in the background is the
# program itself and the clean-up ends the program, not just a shell in front of it.
launch() {
  local value="${exec_line//\\\\/\\}"
  eval "set -- ${value//%u/\"\$1\"}"
  exec "$@"
}
check_args() {
  local value="${exec_line//\\\\/\\}"
  eval "set -- ${value//%u/\"\$1\"}"
  [ "$#" -eq 2 ] && [ "$1" = "$program" ] && [ "$2" = "$link" ]
}
link="mirvanta://item/12/34"
check_args "$link" || fail "Exec does not name the installed program: $exec_line"

# The installed programs run: the client as the link handler, the stand-in on a free port.
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" HOME="$work/home"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME"
# No session bus and no display of the developer's desktop: without a bus, the keyring library
# would start one on that display, with no Secret Service on it, and wait there for one.
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
launch "$link" >"$work/first.log" 2>&1 &
pids+=($!)
first=$!
for _ in $(seq 1 100); do
  compgen -G "$XDG_RUNTIME_DIR/mirvanta-*" >/dev/null && break
  kill -0 "$first" 2>/dev/null || { cat "$work/first.log"; fail "the first start ended"; }
  sleep 0.1
done
compgen -G "$XDG_RUNTIME_DIR/mirvanta-*" >/dev/null || fail "the first start made no instance socket"
timeout 20 bash -c "$(declare -f launch); exec_line=$(printf '%q' "$exec_line"); launch mirvanta://item/56/78" \
  >"$work/second.log" 2>&1 || { cat "$work/second.log"; fail "the second start did not hand its link over and exit"; }
kill -0 "$first" 2>/dev/null || fail "the first start ended when the second handed its link over"

"$prefix/bin/mirvanta-peer" --port 0 --config-dir "$work/peer" >"$work/peer.out" 2>"$work/peer.log" &
pids+=($!)
for _ in $(seq 1 100); do grep -q '^listening ' "$work/peer.out" && break; sleep 0.1; done
grep -q '^listening 127.0.0.1:' "$work/peer.out" || { cat "$work/peer.log"; fail "the installed stand-in did not start"; }
echo "install-check: the installed tree works"
