#!/usr/bin/env bash
# Builds the import benchmark optimised, without sanitizers, and runs it:
#   bash tools/import-bench/run.sh [folder] [lines]
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/setup.sh
build=${BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESMARA_TESTS=OFF >/dev/null
cmake --build "$build" --target import-bench
"$build/tools/import-bench/import-bench" "$@"
