#!/usr/bin/env bash
# Builds the benchmark optimised, without sanitizers, and runs it:
#   bash tools/engine-bench/run.sh [folder] [large pool pages]
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/setup.sh
build=${BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESMARA_TESTS=OFF >/dev/null
cmake --build "$build" --target engine-bench engine-rebuild-bench
"$build/tools/engine-bench/engine-bench" "$@"
echo
"$build/tools/engine-bench/engine-rebuild-bench" ${1:+"$1"}
