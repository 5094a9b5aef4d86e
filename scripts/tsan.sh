#!/usr/bin/env bash
# Builds everything with ThreadSanitizer in build-tsan and runs the tests that spread work
# over threads: the thread pool, the identity of every result for 1, 2, 3 and 7 threads
# (processing paths, whole conversions through every writer, the program's
# TARNWICK_THREADS), loading ahead and the banded PNG writer. Run it before landing a change to code
# that runs in the pool; any report of a data race fails the run.
#   bash scripts/tsan.sh [gtest filter]
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-'ThreadPool*:ThreadSetting*:*Identity*:PngBands*:RowGate*:LoadAhead*'}
bash scripts/deps.sh
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TSAN=ON
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
build-tsan/tests/tarnwick_tests --gtest_filter="$filter"
