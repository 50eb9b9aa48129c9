#!/usr/bin/env bash
# Installs what is missing, configures once and builds incrementally.
#   scripts/build.sh [TARGET...]     (no target: everything)
# The build folder is build/ (override with ORVANE_BUILD_DIR).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"

# Let ccache share results between clones in different folders (CI builds a
# fresh clone elsewhere): paths below the root are hashed relative to it.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true

# Configure only once; later builds re-run CMake by themselves when a
# CMakeLists.txt changes.
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi

targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
