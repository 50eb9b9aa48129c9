#!/usr/bin/env bash
# How long Orvane's own code takes to build: everything is built first (the
# framework's modules from the compiler cache), then every object and
# precompiled header of our own code goes and is built again with the cache
# off; then one file is touched and the build repeated.
#   scripts/build_times.sh [FILE_TO_TOUCH]   (default: Source/editor/PluginEditor.cpp)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$root/build}
touched=${1:-Source/editor/PluginEditor.cpp}

"$root/scripts/build.sh" > /dev/null
find "$build" \( -name '*.o' -o -name '*.gch' \) -not -path '*/.deps/*' -not -name 'juce_*' -not -path '*/juce_*' -delete

seconds() { date +%s.%N; }
start=$(seconds)
CCACHE_DISABLE=1 cmake --build "$build" --parallel "$(nproc)" > /dev/null
echo "own code, clean: $(echo "$(seconds) - $start" | bc) s"

touch "$root/$touched"
start=$(seconds)
CCACHE_DISABLE=1 cmake --build "$build" --parallel "$(nproc)" > /dev/null
echo "after touching $touched: $(echo "$(seconds) - $start" | bc) s"
