#!/usr/bin/env bash
# Installs what is missing, configures once and builds incrementally.
#   scripts/build.sh [TARGET...]     (no target: everything)
# The build folder is build/ (override with ORVANE_BUILD_DIR).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"

# Configure only once; later builds re-run CMake by themselves when a
# CMakeLists.txt changes.
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi

targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
