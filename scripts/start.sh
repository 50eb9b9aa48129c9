#!/usr/bin/env bash
# Installs what is missing, builds the Standalone app and starts it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$root/build}

"$root/scripts/build.sh" Orvane_Standalone
exec "$build/Orvane_artefacts/Release/Standalone/Orvane" "$@"
