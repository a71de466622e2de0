#!/usr/bin/env bash
# Builds libvornnoise.so and the demo, then runs it: a KK (or NK) handshake and
# messages both ways between two JVM processes over a loopback TCP connection.
# It installs and builds only what the demo needs: no test suite, no test
# tools.
# Usage: scripts/demo.sh [--pattern KK|NK] [--messages N] [--size BYTES] [--corrupt K]
# The build folder is ${BUILD_DIR:-build}-demo.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/deps.sh
build="${BUILD_DIR:-build}-demo"
mkdir -p "$build"
log="$build/demo-build.log"
echo "Building libvornnoise.so and the demo in $build (log: $log)"
if ! { cmake -S . -B "$build" -DVORN_BUILD_TESTS=OFF &&
       cmake --build "$build" --target vorn_demo -j "$VORN_JOBS"; } > "$log" 2>&1; then
  tail -n 40 "$log"
  echo "The build failed; the whole log is in $log" >&2
  exit 1
fi
exec "$build/java/demo/vorn-demo" "$@"
