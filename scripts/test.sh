#!/bin/sh
# Builds and runs every test: the normal build (warnings as errors), then the
# link and simulator tests again under ThreadSanitizer and AddressSanitizer.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/ensure-deps.sh"
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

run_build() {
    dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_build "$root/build-test"
run_build "$root/build-tsan" -DORV_SANITIZE=thread -DORV_BUILD_BENCH=OFF
run_build "$root/build-asan" -DORV_SANITIZE=address -DORV_BUILD_BENCH=OFF
