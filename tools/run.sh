#!/usr/bin/env bash
# Builds the programs into build/release, as the README's build does, and starts
# vesmarap in this terminal; arguments go to the program. The program directory
# (settings and databases) is $VESMARA when set, else
# ${XDG_DATA_HOME:-~/.local/share}/vesmara: never inside the build tree, which
# "rm -rf build" takes away. The help file is found beside the program.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/build/release"
bash "$top/tools/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESMARA_TESTS=OFF -DVESMARA_WERROR=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"
data="${XDG_DATA_HOME:-}"
[[ $data == /* ]] || data="$HOME/.local/share"
export VESMARA="${VESMARA:-$data/vesmara}"
mkdir -p "$VESMARA"
exec "$build/app/vesmarap" "$@"
