#!/usr/bin/env bash
# Installs Orvane for the current user, where hosts and the desktop look for it:
#   ~/.vst3/Orvane.vst3, ~/.lv2/Orvane.lv2          the plug-ins
#   ~/.local/bin/orvane, ~/.local/bin/orvane-cli    the Standalone app and the tool
#   ~/.local/share/applications/orvane.desktop      the app in the desktop's menus, with its icon
#
#   scripts/install.sh [--home DIR] [--no-build]    from a clone: builds first
#   ./install.sh [--home DIR]                       from an unpacked orvane-VERSION-linux-x86_64.tar.gz
# --home installs below DIR instead of $HOME (a test installs into a
# temporary folder); --no-build installs what build/ already holds.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
home=$HOME
do_build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --home) home=${2:?--home needs a folder}; shift 2 ;;
        --no-build) do_build=0; shift ;;
        *) echo "usage: $0 [--home DIR] [--no-build]" >&2; exit 2 ;;
    esac
done

if [ -d "$here/lib/vst3/Orvane.vst3" ]; then
    # The package's layout, beside this script: nothing to build.
    vst3="$here/lib/vst3/Orvane.vst3" lv2="$here/lib/lv2/Orvane.lv2"
    app="$here/bin/orvane" cli="$here/bin/orvane-cli"
    icon="$here/share/icons/hicolor/scalable/apps/orvane.svg" desktop="$here/share/applications/orvane.desktop"
else
    root=$(cd "$here/.." && pwd)
    build=${ORVANE_BUILD_DIR:-$root/build}
    [ "$do_build" = 1 ] && "$root/scripts/build.sh"
    artefacts="$build/Orvane_artefacts/Release"
    vst3="$artefacts/VST3/Orvane.vst3" lv2="$artefacts/LV2/Orvane.lv2"
    app="$artefacts/Standalone/Orvane" cli="$build/cli/orvane-cli"
    icon="$root/Resources/orvane.svg" desktop="$root/Resources/orvane.desktop"
fi
for f in "$vst3" "$lv2" "$app" "$cli" "$icon" "$desktop"; do
    [ -e "$f" ] || { echo "install: $f is missing (build first)" >&2; exit 1; }
done

bin="$home/.local/bin"
apps="$home/.local/share/applications"
icons="$home/.local/share/icons/hicolor/scalable/apps"
mkdir -p "$home/.vst3" "$home/.lv2" "$bin" "$apps" "$icons"

# Bundles are replaced whole, so that nothing of an older build stays behind.
rm -rf "$home/.vst3/Orvane.vst3" "$home/.lv2/Orvane.lv2"
cp -R "$vst3" "$home/.vst3/"
cp -R "$lv2" "$home/.lv2/"
install -m 755 "$app" "$bin/orvane"
install -m 755 "$cli" "$bin/orvane-cli"
install -m 644 "$icon" "$icons/orvane.svg"
# The package's entry, pointing at the app where it was installed.
while IFS= read -r line; do
    case "$line" in Exec=*) printf 'Exec="%s"\n' "$bin/orvane" ;; *) printf '%s\n' "$line" ;; esac
done < "$desktop" > "$apps/orvane.desktop"

echo "Installed: $home/.vst3/Orvane.vst3, $home/.lv2/Orvane.lv2, $bin/orvane, $bin/orvane-cli, $apps/orvane.desktop"
case ":$PATH:" in *":$bin:"*) ;; *) echo "(add $bin to your PATH to run orvane and orvane-cli by name)" ;; esac
