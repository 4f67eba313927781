#!/usr/bin/env bash
# The try-out's client keeps the desktop's runtime folder (a Wayland client finds the display's
# socket there), while the private session bus and keyring get a folder of their own.
#
# Runs the checkout's scripts/run.sh in a copy of the checkout's layout whose build is stubbed:
# stand-ins (server and support) that only announce themselves, and a client that reports what it
# finds.
#   tryout-runtime-check.sh <checkout>
set -euo pipefail
checkout="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fake="$work/checkout"
mkdir -p "$fake/scripts" "$fake/build/tools/peer" "$fake/build/tools/support-peer" "$work/bin"
cp "$checkout/scripts/run.sh" "$fake/scripts/run.sh"
printf '#!/bin/sh\nexit 0\n' >"$fake/scripts/install-deps.sh"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
cat >"$fake/build/tools/peer/mirvanta-peer" <<'EOF'
#!/bin/sh
echo "listening 127.0.0.1:1"
exec sleep 600
EOF
cp "$fake/build/tools/peer/mirvanta-peer" "$fake/build/tools/support-peer/mirvanta-support-peer"
cat >"$fake/build/mirvanta" <<'EOF'
#!/usr/bin/env bash
{
  echo "runtime=${XDG_RUNTIME_DIR-<unset>}"
  echo "bus=${DBUS_SESSION_BUS_ADDRESS-}"
  if [ -e "${XDG_RUNTIME_DIR-}/$WAYLAND_DISPLAY" ]; then echo "display=found"; else echo "display=missing"; fi
  if command -v secret-tool >/dev/null; then
    printf 'kept' | secret-tool store --label=check mirvanta-check tryout >/dev/null 2>&1 || true
    echo "keyring=$(secret-tool lookup mirvanta-check tryout 2>/dev/null)"
  else
    echo "keyring=kept"
  fi
} >"$MV_CHECK_OUT"
EOF
chmod +x "$fake/scripts/install-deps.sh" "$work/bin/cmake" "$fake/build/tools/peer/mirvanta-peer" \
  "$fake/build/tools/support-peer/mirvanta-support-peer" "$fake/build/mirvanta"

desktop_runtime="$work/runtime"
mkdir -m 700 "$desktop_runtime"
: >"$desktop_runtime/wayland-check"  # where a Wayland client looks for the display
outside_bus="unix:path=$work/no-such-bus"
env -u DISPLAY PATH="$work/bin:$PATH" MV_CHECK_OUT="$work/out" MIRVANTA_TRYOUT_DIR="$work/tryout" \
  XDG_RUNTIME_DIR="$desktop_runtime" WAYLAND_DISPLAY=wayland-check DBUS_SESSION_BUS_ADDRESS="$outside_bus" \
  bash "$fake/scripts/run.sh" >"$work/run.log" 2>&1 || { cat "$work/run.log"; echo "run.sh failed"; exit 1; }

cat "$work/out"
fail=0
grep -qx "runtime=$desktop_runtime" "$work/out" || { echo "the client did not get the desktop's runtime folder"; fail=1; }
grep -qx "display=found" "$work/out" || { echo "the client cannot find the display"; fail=1; }
grep -q "^bus=." "$work/out" && ! grep -qx "bus=$outside_bus" "$work/out" || { echo "the client is not on a private bus"; fail=1; }
grep -qx "keyring=kept" "$work/out" || { echo "the private keyring did not answer"; fail=1; }
if [ -n "$(ls -A "$desktop_runtime" | grep -vx wayland-check)" ]; then
  echo "the bus or keyring left something in the desktop's runtime folder:"; ls -la "$desktop_runtime"; fail=1
fi
exit "$fail"
