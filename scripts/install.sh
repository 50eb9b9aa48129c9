#!/usr/bin/env bash
# Builds Orvane and installs it for the current user, where hosts and the
# desktop look for it:
#   ~/.vst3/Orvane.vst3, ~/.lv2/Orvane.lv2          the plug-ins
#   ~/.local/bin/orvane, ~/.local/bin/orvane-cli    the Standalone app and the tool
#   ~/.local/share/applications/orvane.desktop      the app in the desktop's menus, with its icon
#
#   scripts/install.sh [--home DIR] [--no-build]
# --home installs below DIR instead of $HOME (a test installs into a
# temporary folder); --no-build installs what build/ already holds.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$root/build}
home=$HOME
do_build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --home) home=${2:?--home needs a folder}; shift 2 ;;
        --no-build) do_build=0; shift ;;
        *) echo "usage: $0 [--home DIR] [--no-build]" >&2; exit 2 ;;
    esac
done

[ "$do_build" = 1 ] && "$root/scripts/build.sh"

artefacts="$build/Orvane_artefacts/Release"
for f in "$artefacts/VST3/Orvane.vst3" "$artefacts/LV2/Orvane.lv2" "$artefacts/Standalone/Orvane" "$build/cli/orvane-cli"; do
    [ -e "$f" ] || { echo "install: $f is missing (build first)" >&2; exit 1; }
done

bin="$home/.local/bin"
apps="$home/.local/share/applications"
icons="$home/.local/share/icons/hicolor/scalable/apps"
mkdir -p "$home/.vst3" "$home/.lv2" "$bin" "$apps" "$icons"

# Bundles are replaced whole, so that nothing of an older build stays behind.
rm -rf "$home/.vst3/Orvane.vst3" "$home/.lv2/Orvane.lv2"
cp -R "$artefacts/VST3/Orvane.vst3" "$home/.vst3/"
cp -R "$artefacts/LV2/Orvane.lv2" "$home/.lv2/"
install -m 755 "$artefacts/Standalone/Orvane" "$bin/orvane"
install -m 755 "$build/cli/orvane-cli" "$bin/orvane-cli"
install -m 644 "$root/Resources/orvane.svg" "$icons/orvane.svg"

cat > "$apps/orvane.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Orvane
Comment=True peak, loudness and RMS of a whole file, with gain matching and export
Exec="$bin/orvane"
Icon=orvane
Terminal=false
Categories=AudioVideo;Audio;
DESKTOP

echo "Installed: $home/.vst3/Orvane.vst3, $home/.lv2/Orvane.lv2, $bin/orvane, $bin/orvane-cli, $apps/orvane.desktop"
case ":$PATH:" in *":$bin:"*) ;; *) echo "(add $bin to your PATH to run orvane and orvane-cli by name)" ;; esac
