#!/usr/bin/env bash
# A long mutation run over the load path, under AddressSanitizer and
# UndefinedBehaviorSanitizer: small valid files of every format and variant,
# damaged at random or as a real archive damages them, each loaded on one
# thread and on two (which must agree) and exported when it loads, with a
# time limit; a file that loads must read as the file it was made from.
#   scripts/fuzz.sh [RUNS] [FIRST_SEED]     (default: 5000 files from seed 1)
# Findings (crash-*, hang-*, differs-*, and accepted-*: damaged files that
# loaded with another length or other readings) and the report go to
# build-asan/fuzz/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-5000}
seed=${2:-1}
build="$root/build-asan"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer"

"$root/scripts/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags"
fi
cmake --build "$build" --parallel "$(nproc)" --target orvane_fuzz_load

out="$build/fuzz"
mkdir -p "$out"
rm -f "$out"/crash-* "$out"/hang-* "$out"/differs-* "$out"/accepted-*   # (a run's findings are its own)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export HOME="$out/home"
mkdir -p "$HOME"

# One batch per seed, so that a finding costs only the rest of its batch
# (an accepted file stops nothing: the batch goes on and ends with status 5);
# the input of a crash is kept from the file the driver was loading.
batch=250
crashes=0 hangs=0 differs=0 accepted=0 tried=0
report="$out/report.txt"
: > "$report"
while [ "$tried" -lt "$runs" ]; do
    n=$(( runs - tried < batch ? runs - tried : batch ))
    work="$out/run-$seed"
    rm -rf "$work"
    status=0
    "$build/tests/orvane_fuzz_load" --work "$work" --runs "$n" --seed "$seed" --timeout 20 \
        > "$work.log" 2>&1 || status=$?
    case "$status" in
        0|5) cat "$work.log" >> "$report" ;;
        3) hangs=$((hangs + 1)); grep HANG "$work.log" | tee -a "$report"; cp "$work"/hang-* "$out/" ;;
        4) differs=$((differs + 1)); grep DIFFERS "$work.log" | tee -a "$report"; cp "$work"/differs-* "$out/" ;;
        *) crashes=$((crashes + 1))
           for f in "$work"/current.*; do cp "$f" "$out/crash-$seed.${f##*.}"; done
           echo "CRASH (status $status) in batch $seed: $out/crash-$seed.*, log $work.log" | tee -a "$report" ;;
    esac
    # Accepted files are kept whatever ended their batch.
    found=$(grep -c '^ACCEPTED' "$work.log" || true)
    if [ "$found" -gt 0 ]; then
        accepted=$((accepted + found))
        cp "$work"/accepted-* "$out/"
        [ "$status" -eq 5 ] || grep '^ACCEPTED' "$work.log" >> "$report"
    fi
    tried=$((tried + n))
    seed=$((seed + 1))
done

# Files per seed and outcome, then per format and class of damage, summed
# over the batches; "accepted" counts the files that loaded with another
# length or other readings than their seed's.
grep -m 1 '^seeds that do not state' "$report" || true
awk '/ tried / && !/^damage / { t[$1] += $3; l[$1] += $5; r[$1] += $7; e[$1] += $9; a[$1] += $11 }
     END { for (f in t) printf "%-18s tried %6d  loaded %6d  refused %6d  exported %6d  accepted %6d\n", f, t[f], l[f], r[f], e[f], a[f] }' "$report" | sort
echo
printf '%-6s %-20s %7s %7s %8s %9s\n' format damage tried loaded refused accepted
awk '/^damage / { k = $2 " " $3; t[k] += $5; l[k] += $7; r[k] += $9; a[k] += $11 }
     END { for (k in t) { split (k, f, " "); printf "%-6s %-20s %7d %7d %8d %9d\n", f[1], f[2], t[k], l[k], r[k], a[k] } }' "$report" | sort
echo
echo "files tried: $tried, crashes: $crashes, hangs: $hangs, one thread and two differing: $differs (sanitizer findings end a batch as crashes)"
echo "loaded with another length or readings than their seed's: $accepted (ACCEPTED lines in $report)"
[ "$crashes" -eq 0 ] && [ "$hangs" -eq 0 ] && [ "$differs" -eq 0 ] && [ "$accepted" -eq 0 ]
