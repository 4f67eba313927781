#!/usr/bin/env bash
# Installs every Debian package the client, its tests, benchmarks, fuzz targets and
# the local stand-in server need. Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ clang lld llvm libclang-rt-14-dev pkg-config git
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-websockets-dev qt6-webengine-dev
  qt6-connectivity-dev qt6-httpserver-dev libqt6svg6-dev libqt6opengl6-dev
  qt6-l10n-tools libgl-dev
  # Qt's private Gui headers: the accessibility tests switch the platform's accessibility on
  qt6-base-private-dev
  # the symbols of the item screens are emoji; a desktop usually has this font, a bare machine not
  fonts-noto-color-emoji
  # log lines and some error details are in Chinese: the smallest font that covers all of it
  fonts-wqy-microhei
  # async
  qcoro-qt6-dev
  # crypto, compression, key derivation
  libsodium-dev libssl-dev libargon2-dev zlib1g-dev
  # secrets and QR codes
  libsecret-1-dev libqrencode-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libmsgpack-cxx-dev
  # in-process references of the merge, patch and Markdown renderer benchmarks
  libgit2-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth
  # a stand-in Bluetooth daemon on a private bus for the Nearby adapter tests
  python3-dbusmock
  # independent oracles used by the tests
  python3 python3-nacl python3-msgpack python3-pykeepass keepassxc
  # QR code reader: checks that the pairing screen's code reads back as its text
  zbar-tools
)

# The editor page is bundled with Node.js and npm. A machine that already has them (Node.js from
# another distribution ships its own npm) keeps them: Debian's npm would conflict with it.
if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then packages+=(nodejs npm); fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
