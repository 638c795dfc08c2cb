#!/bin/sh
# Builds the fuzz targets with clang and libFuzzer (address and
# undefined-behaviour sanitizers) into ./build-fuzz and fuzzes each for a
# while: sh scripts/fuzz.sh [seconds per target, default 60] [target ...]
#
# Each target starts from its seed corpus (tests/fuzz/corpus/<name>/, which
# it leaves as it is) and the reproducers of past faults; what it learns is
# kept in build-fuzz/corpus/<name>/. An input that makes a target fail is
# written to build-fuzz/findings/ and the script ends with status 1; put a
# copy of it in tests/fuzz/reproducers/<name>/ with the mend, so that the
# normal test run replays it.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
sh scripts/install-deps.sh clang libclang-rt-dev
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_FUZZ=ON >/dev/null
cmake --build "$build" --target quorvex_fuzz_targets --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

targets=${*:-$(ls tests/fuzz/corpus)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/findings"
failed=
for name in $targets; do
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    seeds="tests/fuzz/corpus/$name"
    [ -d "tests/fuzz/reproducers/$name" ] && seeds="$seeds tests/fuzz/reproducers/$name"
    echo "== fuzz_$name for $seconds s"
    # shellcheck disable=SC2086
    if ! "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
        -artifact_prefix="$build/findings/$name-" -print_final_stats=1 "$corpus" $seeds \
        2>"$build/fuzz_$name.log"; then
        failed="$failed $name"
        tail -n 40 "$build/fuzz_$name.log"
    fi
    grep -E '^stat::number_of_executed_units|^Done ' "$build/fuzz_$name.log" || true
done
if [ -n "$failed" ]; then
    echo "findings in:$failed (inputs in $build/findings/)"
    exit 1
fi
echo "no findings"
