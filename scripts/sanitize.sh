#!/usr/bin/env bash
# Builds the tests and the command-line tool with a sanitizer and runs them.
#   scripts/sanitize.sh [address|thread]     (default: address, with undefined)
# Build folders: build-asan/ or build-tsan/. Slow the first time: JUCE is
# compiled again with the sanitizer.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kind=${1:-address}
case "$kind" in
    address) flags="-fsanitize=address,undefined -fno-omit-frame-pointer"; build="$root/build-asan" ;;
    thread)  flags="-fsanitize=thread"; build="$root/build-tsan" ;;
    *) echo "usage: $0 [address|thread]" >&2; exit 2 ;;
esac

"$root/scripts/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags"
fi
cmake --build "$build" --parallel "$(nproc)" --target orvane_tests orvane-cli

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$build/tests/orvane_tests"
"$root/tests/cli.sh" "$build/cli/orvane-cli"
