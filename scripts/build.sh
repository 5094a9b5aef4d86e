#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> [cmake options...]
# Builds are serialised through a lock file, so two builds never share the CPUs.
# ccache is used when it is installed (it is not required).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?build directory}
shift
jobs=${TARNWICK_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null 2>&1; then
    # Paths relative to the parent folder, so that checkouts side by side share the cache.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
exec 9>"${TMPDIR:-/tmp}/tarnwick-build.lock"
flock 9
cmake -S . -B "$dir" "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
