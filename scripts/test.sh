#!/bin/sh
# Installs what is needed, builds, and runs the whole test suite on a real
# session bus with an off-screen display.
#
# QUORVEX_SANITIZE=1 builds with the address and undefined-behaviour
# sanitizers into ./build-asan and runs the same suite there.
#
# QUORVEX_TSAN=1 builds the tests of the threaded workers (the facade, the
# scanners, the updater, the engine checker and the file counter) with the
# thread sanitizer into ./build-tsan and runs only those. Qt and GLib come
# from the distribution without the sanitizer, so races are looked for in our
# own code only (ignore_noninstrumented_modules); a race fails its test.
#
# The suite runs on a desktop like our users': a notification daemon is
# installed (dunst; every test bus is private, so it is never started behind
# a test's back) and the distribution's clamd runs as its own user on the
# distribution's socket. Without an init (CI) this script starts that clamd;
# when the distribution's database folder holds no definitions at all, it
# first puts a one-signature test database there (quorvex-test-eicar.hdb).
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh

distribution_clamd_answers() {
    clamdscan --config-file=/etc/clamav/clamd.conf --ping "$1" >/dev/null 2>&1
}

start_distribution_clamd() {
    distribution_clamd_answers 1 && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "test.sh: the distribution's clamd does not answer; run 'sudo systemctl start clamav-daemon' for a desktop like our users'" >&2
        return 0
    fi
    (
        # Several test runs may start at once: one starts the daemon.
        flock 9
        distribution_clamd_answers 1 && exit 0
        database=/var/lib/clamav
        if ! ls "$database" 2>/dev/null | grep -Eq '\.(cvd|cld|cud|hdb|hsb|hdu|hsu|mdb|msb|ndb|ndu|ldb|ldu|cdb|ign2|yar|yara)$'; then
            # Debian ships no definitions and CI has no network: the EICAR
            # test file's MD5 signature, so that the daemon can start.
            echo "44d88612fea8a8f36de82e1278abb02f:68:Quorvex-Test.EICAR" > "$database/quorvex-test-eicar.hdb"
            chown clamav:clamav "$database/quorvex-test-eicar.hdb"
        fi
        mkdir -p /run/clamav /var/log/clamav
        chown clamav:clamav /run/clamav /var/log/clamav
        clamd --config-file=/etc/clamav/clamd.conf
    ) 9>/run/lock/quorvex-test-clamd.lock
    distribution_clamd_answers 60:1 || echo "test.sh: the distribution's clamd did not start" >&2
}
start_distribution_clamd
if [ "${QUORVEX_TSAN:-0}" = 1 ]; then
    workers="UtilsTest UtilsWorkersTest ScannerTest UpdaterTest UpdaterAgentTest EngineCheckerTest FileCounterTest DaemonScannerTest"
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
status=0
ctest --output-on-failure --parallel "$(nproc)" "$@" || status=$?
# Cases that cannot run here (most need root: another local user, cron, a
# set-user-ID gfslogger) skip with their reason; the summary counts them.
log=Testing/Temporary/LastTest.log
if [ -f "$log" ]; then
    skipped=$(grep -c '^SKIP   : ' "$log" || true)
    echo "test.sh: $skipped test cases skipped$( [ "$skipped" = 0 ] || echo ':')"
    grep '^SKIP   : ' "$log" | sed 's/^SKIP   : /    /' || true
fi
exit "$status"
