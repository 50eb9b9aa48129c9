#!/usr/bin/env bash
# Builds Orvane and makes its two packages in build/package/:
#   orvane-VERSION-linux-x86_64.tar.gz   unpack anywhere, then ./install.sh (for one user)
#   orvane_VERSION_amd64.deb             sudo apt install ./orvane_VERSION_amd64.deb (for everyone)
# Prints the two paths.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$root/build}

"$root/scripts/build.sh" Orvane_VST3 Orvane_LV2 Orvane_Standalone orvane-cli
rm -f "$build"/package/orvane[-_]*
(cd "$build" && cpack --config CPackConfig.cmake >"$build/package/cpack.log" 2>&1) \
    || { cat "$build/package/cpack.log" >&2; echo "package: cpack failed" >&2; exit 1; }
ls "$build"/package/orvane-*-linux-x86_64.tar.gz "$build"/package/orvane_*_amd64.deb
