#!/usr/bin/env bash
# The built VST3 and LV2 plug-ins through the plug-in validator at its
# strictest level, each on a virtual display of its own, with a home of its
# own and the update check off. Skips (status 77) where the validator is not
# at hand, as in a user's clone.
#   pluginval.sh PLUGINVAL VST3_BUNDLE LV2_BUNDLE
set -euo pipefail

validator=$1 vst3=$2 lv2=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ ! -x "$validator" ]; then
    echo "SKIP: no plug-in validator at $validator"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for bundle in "$vst3" "$lv2"; do
    log="$work/$(basename "$bundle").log"
    result=0
    HOME="$work/home" "$here/with_xvfb.sh" "$validator" --strictness-level 10 --timeout-ms 30000 \
        --validate "$bundle" >"$log" 2>&1 || result=$?
    # A failed check starts its line with "!!!"; the run then ends "*** FAILED", status 1.
    if [ "$result" -ne 0 ] || grep -q '^!!!\|^\*\*\* FAILED' "$log"; then
        echo "FAIL: $(basename "$bundle")"
        grep -B2 -A2 '^!!!\|FAILED' "$log" || tail -20 "$log"
        status=1
    else
        echo "PASS: $(basename "$bundle") at strictness 10"
    fi
done
exit "$status"
