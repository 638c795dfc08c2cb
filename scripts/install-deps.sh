#!/bin/sh
# Installs every Debian package Quorvex needs to build, run and test, and
# the packages named as arguments (scripts/fuzz.sh asks for clang).
# Idempotent: packages already present are left as they are.
set -eu

packages="
cmake ninja-build g++ pkg-config
qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev libqt6svg6
libplist-dev libicu-dev libbz2-dev qtkeychain-qt6-dev libsqlite3-dev libsqlite3-0
clamav clamav-daemon clamdscan clamav-freshclam
dbus dbus-x11 xvfb xauth procps psmisc cron xdg-utils sox gnome-keyring iproute2
gstreamer1.0-plugins-good pkexec inotify-tools dunst
dpkg-dev file librsvg2-bin desktop-file-utils appstream mandoc
locales qt6-translations-l10n
$*
"

missing=
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $package"
    fi
done

as_root=
if [ "$(id -u)" != 0 ]; then
    as_root=sudo
fi
if [ -n "$missing" ]; then
    $as_root apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $as_root apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends $missing
fi

# The suite also runs in German (LANG=de_DE.UTF-8), which the C library and
# so the tools we start know only once that locale is generated.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    if grep -q '^# *de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        $as_root sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    else
        echo 'de_DE.UTF-8 UTF-8' | $as_root tee -a /etc/locale.gen >/dev/null
    fi
    $as_root locale-gen >/dev/null
fi
