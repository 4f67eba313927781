#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
./scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
