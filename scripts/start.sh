#!/bin/sh
# Installs what is needed, builds everything and starts Quorvex. Arguments
# are handed to the application (files or folders to scan).
#
# Quorvex finds the distribution's ClamAV under /usr by itself; without
# downloaded definitions it offers to fetch them. Without a display (a
# server, a container) it is started on a virtual one.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh
app=$(pwd)/${QUORVEX_BUILD:-build}/Quorvex.app/Contents/MacOS/Quorvex
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Quorvex on a virtual display (xvfb-run)." >&2
    exec xvfb-run -a dbus-run-session -- "$app" "$@"
fi
exec "$app" "$@"
