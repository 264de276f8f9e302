#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in a build folder
# of their own and runs each for the given seconds (default 10), one after the
# other; names after the seconds run only those targets. Prints one line per target: its name, the inputs it ran, and "ok" or
# the file that made it fail. Exits non-zero on any finding.
#
# A target's working corpus grows in <build>/corpus/<name> from run to run;
# the seeds in the tree are only read. ORV_FUZZ_BUILD sets the build folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
[ $# -gt 0 ] && shift
only=" $* "
build=${ORV_FUZZ_BUILD:-$root/build-fuzz}
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4

for tool in clang clang++; do
    command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is missing (scripts/packages.txt)" >&2; exit 2; }
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target orv_fuzzers

status=0
while IFS='=' read -r name seeds; do
    [ -n "$name" ] || continue
    if [ "$only" != "  " ]; then
        case "$only" in *" $name "*) ;; *) continue ;; esac
    fi
    work=$build/corpus/$name
    findings=$build/findings/$name
    log=$build/logs/$name.log
    rm -rf "$findings"
    mkdir -p "$work" "$findings" "$build/logs"
    "$build/fuzzers/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$seeds" >"$log" 2>&1 || true
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ -z "$runs" ]; then
        runs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#')
    fi
    finding=$(find "$findings" -type f | head -n 1)
    if [ -n "$finding" ]; then
        echo "$name ${runs:-0} $finding"
        status=1
    elif ! grep -q '^Done [0-9]* runs' "$log"; then
        echo "$name ${runs:-0} did not finish: $log"
        status=1
    else
        echo "$name ${runs:-0} ok"
    fi
done <"$build/fuzzers/targets.txt"
exit $status
