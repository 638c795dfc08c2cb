#!/bin/sh
# Installs what is needed, builds, and runs the whole test suite on a real
# session bus with an off-screen display.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh
cd "${QUORVEX_BUILD:-build}"
export QT_QPA_PLATFORM=offscreen
exec dbus-run-session -- ctest --output-on-failure --parallel "$(nproc)" "$@"
