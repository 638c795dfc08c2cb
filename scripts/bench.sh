#!/bin/sh
# Builds optimised and runs the benchmarks in bench/.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
QUORVEX_BUILD=build-bench QUORVEX_BUILD_TYPE=Release sh scripts/build.sh
for bench in build-bench/bench/bench_*; do
    [ -f "$bench" ] && [ -x "$bench" ] || continue
    "$bench"
done
exit 0
