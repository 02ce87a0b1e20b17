#!/usr/bin/env bash
# Builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${BUILD_DIR:-build/debug}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESMARA_WERROR=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)"
style=0
BUILD_DIR="$build" bash tools/style.sh || style=$?
[ "$style" -eq 0 ] || echo "tools/test.sh: the style check failed (see above)" >&2
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
exit "$style"
