#!/bin/sh
# Installs what is needed, builds, and runs the whole test suite on a real
# session bus with an off-screen display.
#
# QUORVEX_SANITIZE=1 builds with the address and undefined-behaviour
# sanitizers into ./build-asan and runs the same suite there.
#
# QUORVEX_TSAN=1 builds the tests of the threaded workers (the facade, the
# scanner, the updater, the engine checker and the file counter) with the
# thread sanitizer into ./build-tsan and runs only those. Qt and GLib come
# from the distribution without the sanitizer, so races are looked for in our
# own code only (ignore_noninstrumented_modules); a race fails its test.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
if [ "${QUORVEX_TSAN:-0}" = 1 ]; then
    workers="UtilsTest UtilsWorkersTest ScannerTest UpdaterTest UpdaterAgentTest EngineCheckerTest FileCounterTest"
    build=${QUORVEX_BUILD:-build-tsan}
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_TSAN=ON >/dev/null
    # shellcheck disable=SC2086
    cmake --build "$build" --parallel --target $workers
    cd "$build"
    export QT_QPA_PLATFORM=offscreen
    export TSAN_OPTIONS=${TSAN_OPTIONS:-ignore_noninstrumented_modules=1 die_after_fork=0 halt_on_error=1}
    exec ctest --output-on-failure --parallel "$(nproc)" -R "^($(echo "$workers" | tr ' ' '|'))\$" "$@"
fi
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
