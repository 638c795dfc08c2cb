#!/bin/sh
# Draws what a person sees, for a person to look at: the main window after a
# scan with findings and its notification, About, the preferences panes, the
# first start's sheets, both agents' menus and windows, the quarantine window
# and its confirmation, the scan history. Under a virtual display with a
# window manager (openbox) and a notification daemon (dunst), in English and German, at
# normal size and at 144 dpi, into DIR/<lang>-<dpi>/.
#   sh scripts/screenshots.sh DIR [en|de ...]
#   sh scripts/screenshots.sh --readme   the README's picture, docs/screenshot.png:
#                                        the main window after a scan, in English
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" = --readme ]; then
    pictures=$(mktemp -d)
    sh scripts/screenshots.sh "$pictures" en >/dev/null
    mkdir -p docs
    cp "$pictures/en-96/main-window.png" docs/screenshot.png
    rm -rf "$pictures"
    echo "docs/screenshot.png: $(wc -c < docs/screenshot.png) bytes"
    exit 0
fi
[ $# -ge 1 ] || { echo "usage: sh scripts/screenshots.sh DIR [en|de ...] | --readme" >&2; exit 2; }
out=$(mkdir -p "$1" && cd "$1" && pwd)
shift
languages=${*:-en de}
build=$(pwd)/${QUORVEX_BUILD:-build}
sh scripts/install-deps.sh openbox
[ -x "$build/tests/app/scan_screenshots" ] || sh scripts/build.sh

for language in $languages; do
    case $language in
    de) locale=de_DE.UTF-8 ;;
    *) locale=C.UTF-8 ;;
    esac
    for dpi in 96 144; do
        dir=$out/$language-$dpi
        mkdir -p "$dir"
        LANG=$locale LANGUAGE= QT_FONT_DPI=$dpi QT_QPA_PLATFORM=xcb BUILD=$build DIR=$dir \
            xvfb-run -a -s "-screen 0 1366x800x24 -dpi $dpi" sh -c '
                openbox >/dev/null 2>&1 &
                sleep 1
                dbus-run-session -- sh -c "
                    dunst >/dev/null 2>&1 &
                    sleep 1
                    \"\$BUILD/tests/app/scan_screenshots\" \"\$DIR\"
                    \"\$BUILD/tests/app/startup_screenshots\" \"\$DIR\"
                    \"\$BUILD/tests/sentry2/sentry2_screenshots\" \"\$DIR\"
                    \"\$BUILD/tests/app/quarantine_screenshots\" \"\$DIR\"
                    \"\$BUILD/tests/app/history_screenshots\" \"\$DIR\"
                    QUORVEX_SCREENSHOT_DIR=\"\$DIR\" \"\$BUILD/tests/sentry/SentryPicturesTest\" menuAndWindowShowTheirState
                    QUORVEX_PREFS_SCREENSHOTS=\"\$DIR\" \"\$BUILD/tests/app/PrefsWindowTest\" screenshots
                " >"$DIR/run.log" 2>&1 || echo "some pictures failed: $DIR/run.log" >&2
            '
    done
done
echo "$out"
