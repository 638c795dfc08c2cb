#!/bin/sh
# Builds Quorvex and makes its Debian package, quorvex_<version>_<arch>.deb,
# in ./build (or $QUORVEX_BUILD). Install it with
#   sudo apt install ./build/quorvex_*.deb
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh
build=${QUORVEX_BUILD:-build}
cd "$build"
cpack -G DEB
