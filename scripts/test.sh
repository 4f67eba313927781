#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# A build stopped by a full disk reads like a compiler fault; the free space, said first, tells it.
df -h . "${TMPDIR:-/tmp}" || true
# Release without debug information: the suite runs optimised code, and the build takes about
# 40% less time than with debug information. Its executables need no symbol tables either, which
# saves a third of their disk.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRVANTA_STRIP=ON
cmake --build build -j"$(nproc)"
./scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
