#!/usr/bin/env bash
# Installing for one user into a temporary home, from a clone's build
# (scripts/install.sh) and from the unpacked tarball (its install.sh): the
# plug-ins where hosts look (the LV2 one found by lilv), the app and the tool
# runnable from where they land, the desktop entry pointing at both the app
# and its icon; a second install replaces the first.
#   install.sh BUILD_DIR TARBALL
set -euo pipefail

build=$1 tarball=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($from): $*"; exit 1; }

tar -xzf "$tarball" -C "$work" || { from=tarball; fail "cannot unpack $tarball"; }
unpacked=$(echo "$work"/orvane-*-linux-x86_64)

for from in clone tarball; do
home="$work/home-$from"
mkdir -p "$home"
for round in 1 2; do
    if [ "$from" = clone ]; then
        ORVANE_BUILD_DIR=$build "$root/scripts/install.sh" --home "$home" --no-build
    else
        "$unpacked/install.sh" --home "$home"
    fi >"$home/install-$round.log" 2>&1 || { cat "$home/install-$round.log"; fail "install round $round"; }
done

[ -f "$home/.vst3/Orvane.vst3/Contents/x86_64-linux/Orvane.so" ] || fail "no VST3 module in ~/.vst3"
[ -f "$home/.lv2/Orvane.lv2/manifest.ttl" ] || fail "no LV2 bundle in ~/.lv2"
LV2_PATH="$home/.lv2" lv2ls | grep -qx 'urn:orvane:orvane' || fail "lilv does not find the installed LV2 plug-in"
[ -x "$home/.local/bin/orvane" ] || fail "no app in ~/.local/bin"

# The installed tool runs from where it landed.
sox -n -r 48000 -c 2 -b 24 "$home/tone.wav" synth 1 sine 1000 vol 0.5
"$home/.local/bin/orvane-cli" analyze "$home/tone.wav" | grep -q 'Sample rate *48000 Hz' || fail "the installed orvane-cli does not analyse"

entry="$home/.local/share/applications/orvane.desktop"
[ -f "$entry" ] || fail "no desktop entry"
exec_path=$(sed -n 's/^Exec="\(.*\)"$/\1/p' "$entry")
[ "$exec_path" = "$home/.local/bin/orvane" ] || fail "the desktop entry starts '$exec_path'"
grep -qx 'Icon=orvane' "$entry" || fail "the desktop entry names no icon"
[ -f "$home/.local/share/icons/hicolor/scalable/apps/orvane.svg" ] || fail "no icon installed"
# (scripts/setup.sh installs the validator.)
command -v desktop-file-validate >/dev/null || fail "no desktop-file-validate: run scripts/setup.sh"
desktop-file-validate "$entry" || fail "desktop entry invalid"
done

echo "PASS: installed and usable, from the clone's build and from the tarball"
