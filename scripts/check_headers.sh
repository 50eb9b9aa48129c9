#!/usr/bin/env bash
# Compiles every header under Source/ on its own, with the shared code's own
# flags (and no precompiled headers): a header that needs another included
# first fails here.
#   scripts/check_headers.sh        (after a build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The command that builds an analysis file without precompiled headers, its
# source and output swapped for a file that includes one header.
command=$(ninja -C "$build" -t commands CMakeFiles/Orvane.dir/Source/analysis/KWeighting.cpp.o | tail -1)
source=$(grep -o -- '-c [^ ]*' <<< "$command" | cut -d' ' -f2)
command=$(sed -e "s|-c $source|-c $work/t.cpp|" -e "s| -o [^ ]*| -o $work/t.o|" -e 's|-MD -MT [^ ]* -MF [^ ]*||' <<< "$command")

failed=0
cd "$root/Source"
for header in */*.h; do
    echo "#include \"$header\"" > "$work/t.cpp"
    if ! (cd "$build" && eval "$command") > "$work/log" 2>&1; then
        echo "does not compile on its own: $header"
        grep -m 3 error "$work/log" || true
        failed=1
    fi
done
[ "$failed" = 0 ] && echo "every header compiles on its own"
exit "$failed"
