#!/usr/bin/env bash
# The binaries as a host or a system sees them: each plug-in exports its entry
# points and nothing else (FFmpeg's and the framework's symbols stay inside),
# and every binary needs only the libraries the README's dependency table
# justifies, none of them FFmpeg's.
#   exports.sh VST3_SO LV2_SO STANDALONE CLI
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }

vst3=$1 lv2=$2 app=$3 cli=$4

exported() { nm -D --defined-only "$1" | awk '{ print $NF }' | sort | tr '\n' ' '; }
[ "$(exported "$vst3")" = "GetPluginFactory ModuleEntry ModuleExit " ] || fail "the VST3 exports: $(exported "$vst3")"
[ "$(exported "$lv2")" = "lv2_descriptor lv2ui_descriptor " ] || fail "the LV2 exports: $(exported "$lv2")"

# The README's table, "Libraries the binaries need".
allowed=" libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1 ld-linux-x86-64.so.2 libfreetype.so.6 "
allowed+="libfontconfig.so.1 libpng16.so.16 libjpeg.so.62 libz.so.1 libasound.so.2 "
for binary in "$vst3" "$lv2" "$app" "$cli"; do
    needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for lib in $needed; do
        case "$allowed" in *" $lib "*) ;; *) fail "$(basename "$binary") needs $lib, which the README does not list" ;; esac
    done
    [ "$(echo "$needed" | wc -l)" -le 11 ] || fail "$(basename "$binary") needs $(echo "$needed" | wc -l) libraries"
    ! ldd "$binary" | grep -E 'lib(av|sw|postproc)' || fail "$(basename "$binary") loads the system's FFmpeg"
done
echo "PASS: entry points only; every library needed is listed"
