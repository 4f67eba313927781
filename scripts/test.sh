#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Release without debug information: the suite runs optimised code, and the build takes about
# 40% less time than with debug information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
./scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
