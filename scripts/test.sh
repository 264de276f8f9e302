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
    # Every test's own output goes to a log: ctest counts a skipped Qt test
    # as passed, so a skip anywhere fails the run here.
    log=$dir/ctest-output.log
    if ! ctest --test-dir "$dir" --output-on-failure -V -j "$jobs" --timeout 600 >"$log" 2>&1; then
        grep -E "^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*|tests passed" "$log"
        # The failed tests once more, with their own output.
        ctest --test-dir "$dir" --rerun-failed --output-on-failure --timeout 600 || true
        echo "test.sh: tests failed in $dir; the whole output is in $log" >&2
        exit 1
    fi
    grep -E "tests passed" "$log"
    if grep -E "^[0-9]+: SKIP +:" "$log"; then
        echo "test.sh: a test skipped in $dir (see $log): a missing tool or a failed precondition is a failure" >&2
        exit 1
    fi
}

run_build "$root/build-test" all
run_build "$root/build-tsan" orv_tests -DORV_SANITIZE=thread -DORV_BUILD_BENCH=OFF
run_build "$root/build-asan" orv_tests -DORV_SANITIZE=address -DORV_BUILD_BENCH=OFF

# Replies and frames of any content straight from the instrument: a bounded
# run beside the seed replays that ctest does in every build.
"$root/scripts/fuzz.sh" 5 meter_reply sniffer_view
