#!/usr/bin/env bash
# Builds the programs and starts vesmarap in this terminal; arguments go to the program.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/tools/setup.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESMARA_TESTS=OFF -DVESMARA_WERROR=OFF >/dev/null
cmake --build "$top/build/release" --parallel "$(nproc)"
exec "$top/build/release/app/vesmarap" "$@"
