#!/bin/sh
# Runs the scheduled-scan helper, Kalendo, on an example: an engine path in
# ./build/example/engine, a folder holding the EICAR test file, and a
# preferences domain naming both in a home folder of its own; then it shows
# the scan log Kalendo wrote.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh
build=$(pwd)/${QUORVEX_BUILD:-build}
example=$build/example
rm -rf "$example"
mkdir -p "$example/home/.local/state/quorvex" "$example/home/Scheduled"
engine=$example/engine
sh "$build/Quorvex.app/Contents/Resources/clamavEngineInstaller.pkg/Contents/Resources/install-engine" \
    --prefix "$engine" --no-packages --eicar
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$example/home/Scheduled/eicar.com"
echo "just a letter" > "$example/home/Scheduled/letter.txt"
: > "$example/home/.local/state/quorvex/scan.log"
mkdir -p "$example/home/.config/quorvex"
cat > "$example/home/.config/quorvex/org.quorvex.Quorvex.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>PathToClamav</key><string>$engine</string>
	<key>ScheduledScans</key>
	<array><dict><key>schedulePaths</key><string>~/Scheduled</string></dict></array>
</dict>
</plist>
PLIST
HOME=$example/home XDG_CONFIG_HOME=$example/home/.config XDG_STATE_HOME=$example/home/.local/state "$build/Quorvex.app/Contents/Resources/Kalendo" scan
echo "Kalendo wrote $example/home/.local/state/quorvex/scan.log:"
cat "$example/home/.local/state/quorvex/scan.log"
