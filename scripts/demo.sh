#!/usr/bin/env bash
# Builds libvornnoise.so and the demo, then runs it: a KK (or NK) handshake and
# messages both ways between two JVM processes over a loopback TCP connection.
# Usage: scripts/demo.sh [--pattern KK|NK] [--messages N] [--size BYTES] [--corrupt K]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build}
mkdir -p "$build"
log="$build/demo-build.log"
echo "Building libvornnoise.so and the demo in $build (log: $log)"
# The demo is built with the Java class, which lives beside the JVM tests;
# only the demo and what it needs are compiled here.
if ! { cmake -S . -B "$build" -DVORN_BUILD_TESTS=ON -DVORN_BUILD_JAVA_TESTS=ON &&
       cmake --build "$build" --target vorn_demo -j "$(nproc)"; } > "$log" 2>&1; then
  tail -n 40 "$log"
  echo "The build failed; the whole log is in $log" >&2
  exit 1
fi
exec "$build/java/demo/vorn-demo" "$@"
