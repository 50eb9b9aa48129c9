#!/usr/bin/env bash
# Builds Orvane and makes its two packages in build/package/:
#   orvane-VERSION-linux-x86_64.tar.gz   unpack anywhere, then ./install.sh (for one user)
#   orvane_VERSION_amd64.deb             sudo apt install ./orvane_VERSION_amd64.deb (for everyone)
# (cpack over the build: the target orvane_packages.) Prints the two paths.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$root/build}

# Made afresh, so that a changed README or licence is in them too.
rm -f "$build"/package/orvane[-_]*.deb "$build"/package/orvane[-_]*.tar.gz
"$root/scripts/build.sh" orvane_packages
ls "$build"/package/orvane-*-linux-x86_64.tar.gz "$build"/package/orvane_*_amd64.deb
