#!/usr/bin/env bash
# Compiles every header under Source/ and cli/ on its own, with the flags of
# the code that uses it (and no precompiled headers): a header that needs
# another included first fails here.
#   scripts/check_headers.sh        (after a build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The command that builds OBJECT, its source and output swapped for a file
# that includes one header, without precompiled headers.
commandFor() {
    local command source
    command=$(ninja -C "$build" -t commands "$1" | tail -1)
    source=$(grep -o -- '-c [^ ]*' <<< "$command" | cut -d' ' -f2)
    sed -e "s|-c $source|-c $work/t.cpp|" -e "s| -o [^ ]*| -o $work/t.o|" -e 's|-MD -MT [^ ]* -MF [^ ]*||' \
        -e 's|-Winvalid-pch -include [^ ]*||' <<< "$command"
}

failed=0
check() {   # the command, then the headers (relative to the root)
    local command=$1; shift
    for header in "$@"; do
        echo "#include \"$header\"" > "$work/t.cpp"
        if ! (cd "$build" && eval "$command") > "$work/log" 2>&1; then
            echo "does not compile on its own: $header"
            grep -m 3 error "$work/log" || true
            failed=1
        fi
    done
}

cd "$root/Source"
check "$(commandFor CMakeFiles/Orvane.dir/Source/analysis/KWeighting.cpp.o)" */*.h
cd "$root"
check "$(commandFor cli/CMakeFiles/orvane-cli.dir/Main.cpp.o)" cli/*.h
[ "$failed" = 0 ] && echo "every header compiles on its own"
exit "$failed"
