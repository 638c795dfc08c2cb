#!/bin/sh
# Installs what is needed, builds, and runs the whole test suite on a real
# session bus with an off-screen display.
#
# QUORVEX_SANITIZE=1 builds with the address and undefined-behaviour
# sanitizers into ./build-asan and runs the same suite there.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
if [ "${QUORVEX_SANITIZE:-0}" = 1 ]; then
    export QUORVEX_BUILD=${QUORVEX_BUILD:-build-asan} QUORVEX_BUILD_TYPE=Debug
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    sh scripts/build.sh -DQUORVEX_SANITIZE=ON
else
    sh scripts/build.sh
fi
cd "${QUORVEX_BUILD:-build}"
export QT_QPA_PLATFORM=offscreen
exec ctest --output-on-failure --parallel "$(nproc)" "$@"
