#!/bin/sh
# Configures and builds Quorvex into ./build (or $QUORVEX_BUILD).
set -eu
cd "$(dirname "$0")/.."
build=${QUORVEX_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QUORVEX_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" --parallel
