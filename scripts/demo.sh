#!/usr/bin/env bash
# Builds the library (the demo comes with the JNI layer).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DVORN_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
echo "Built $(ls "$build"/src/*.a)"
