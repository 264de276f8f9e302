#!/bin/sh
# Builds and runs every test: the normal build (warnings as errors), then the
# link and simulator tests again under ThreadSanitizer and AddressSanitizer,
# then a short fuzzing run of the instrument's reply and frame readers.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/ensure-deps.sh"
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Unformatted code fails the run before anything is built.
cd "$root"
# shellcheck disable=SC2046
clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.h')

# run_build folder target [cmake options]
run_build() {
    dir=$1; target=$2; shift 2
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs" --target "$target"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_build "$root/build-test" all
run_build "$root/build-tsan" orv_tests -DORV_SANITIZE=thread -DORV_BUILD_BENCH=OFF
run_build "$root/build-asan" orv_tests -DORV_SANITIZE=address -DORV_BUILD_BENCH=OFF

# Replies and frames of any content straight from the instrument: a bounded
# run beside the seed replays that ctest does in every build.
"$root/scripts/fuzz.sh" 5 meter_reply sniffer_view
