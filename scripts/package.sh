#!/bin/sh
# Builds what the Debian package holds (the programs, bundles, manual pages
# and help; no tests or benchmarks), on every core, and makes the package
# quorvex_<version>_<arch>.deb in ./build-package (or $QUORVEX_PACKAGE_BUILD).
#   sh scripts/package.sh            make the package
#   sh scripts/package.sh --install  make it and install it with apt (as root,
#                                    or through sudo for a user)
set -eu
cd "$(dirname "$0")/.."
install=no
for argument in "$@"; do
    case "$argument" in
    --install) install=yes ;;
    *) echo "usage: sh scripts/package.sh [--install]" >&2; exit 2 ;;
    esac
done
sh scripts/install-deps.sh
build=${QUORVEX_PACKAGE_BUILD:-build-package}
cores=$(nproc 2>/dev/null || echo 2)
launcher=
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QUORVEX_BUILD_TYPE:-RelWithDebInfo}" \
    -DQUORVEX_BUILD_TESTS=OFF $launcher >/dev/null
cmake --build "$build" --parallel "$cores"
rm -f "$build"/quorvex_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/quorvex_*.deb)
echo "$package"
if [ "$install" = yes ]; then
    as_root=
    if [ "$(id -u)" != 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "Installing needs root: run, as root, apt-get install $(pwd)/$package" >&2
            exit 1
        fi
        as_root=sudo
    fi
    # apt takes a package file by a path that names it as a file.
    DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y "$(pwd)/$package"
fi
