#!/usr/bin/env bash
# Checks the house style (.clang-format, .clang-tidy): the layout and the include
# direction of every tracked C++ file, and the identifier names (types, functions,
# locals, members, and the CamelCase of constants and globals) in the C++ files the
# last commit changed, or in every one when it changed the rules (.clang-tidy or this
# script), with the compile commands of the Debug build (BUILD_DIR, default build/debug).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/debug}
format=$(command -v clang-format-14 || command -v clang-format)
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
jobs=$(nproc)

git ls-files -z '*.cpp' '*.h' | xargs -0 -P "$jobs" -n 16 "$format" --dry-run -Werror

# Includes go down only: a file may include its own layer's headers and those of
# the layers below it, never one above. Inside app the parts are in that order
# too (app_order, the lowest first; a file is placed by its name without the
# extension, app/dialogs as one), and a new part must be given its place there.
# The frame's header (mainbody.h) comes before the parts that read its state;
# the frame's run (mainbody.cpp) sits with the wiring on top. The programs' main
# block is above everything.
layers=(platform/core platform/dos platform/netware platform/ems engine kit browser print help app realmode tools)
app_order=(status messages paths textfiles settings screenutils headerfile layoutfile values dialogs
  mainbody filedialog about databasefile helpglue runprogram recordform search restructure recordops
  editfield smalldialogs session templates delimited delimitedtext mainmenu printdialog formcommands
  designer openbyname program programparts mainbody.cpp)
for app in "${!layers[@]}"; do [ "${layers[$app]}" != app ] || break; done
layer_of() {
  local i name
  case $1 in
    app/main.cpp) echo $((${#layers[@]} * 100)); return ;;
    app/dialogs/*) name=dialogs ;;
    app/mainbody.cpp) name=mainbody.cpp ;;
    app/*) name=${1#app/} name=${name%.*} ;;
  esac
  if [ -n "${name:-}" ]; then
    for i in "${!app_order[@]}"; do
      [ "${app_order[$i]}" != "$name" ] || { echo $((app * 100 + i)); return; }
    done
    echo unplaced
    return
  fi
  for i in "${!layers[@]}"; do
    case $1 in "${layers[$i]}"/*) echo $((i * 100)); return ;; esac
  done
  echo -1
}
upward=0
while IFS= read -r file; do
  own=$(layer_of "$file")
  if [ "$own" = unplaced ]; then
    echo "$file: not placed in app_order (tools/style.sh)" >&2
    upward=1
    continue
  fi
  [ "$own" -ge 0 ] || continue
  while IFS= read -r header; do
    theirs=$(layer_of "$header")
    [ "$theirs" != unplaced ] || continue  # reported as a file of its own
    if [ "$theirs" -gt "$own" ]; then
      echo "$file: includes $header, a layer above its own" >&2
      upward=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.cpp' '*.h' | grep -v '^tests/')
[ "$upward" -eq 0 ] || exit 1

git rev-parse -q --verify HEAD~1 >/dev/null || exit 0
if git diff --quiet HEAD~1 -- .clang-tidy tools/style.sh; then
  mapfile -t changed < <(git diff --name-only --diff-filter=d HEAD~1 -- '*.cpp' '*.h')
else
  mapfile -t changed < <(git ls-files '*.cpp' '*.h')
fi
[ ${#changed[@]} -gt 0 ] || exit 0
if [ ! -f "$build/compile_commands.json" ]; then
  echo "style.sh: no $build/compile_commands.json; build first" >&2
  exit 1
fi
# Each file is checked on its own (a header with the commands of a neighbour), so
# a changed file answers only for its own names.
printf '%s\0' "${changed[@]}" |
  xargs -0 -P "$jobs" -n 1 "$tidy" -p "$build" --quiet --extra-arg=-w \
    --checks='-*,readability-identifier-naming' --warnings-as-errors='readability-identifier-naming' \
    --header-filter='^$' 2> >(grep -v '^[0-9]* warnings\? generated\.$' >&2)
