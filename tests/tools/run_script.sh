# tools/run.sh with the build stubbed out: it builds into build/release and
# starts the program with its program directory outside the tree (VESMARA when
# set, else the user's data folder), which it makes, and the arguments as given.
# Usage: bash run_script.sh <path of tools/run.sh>
set -euo pipefail
script=$(realpath "$1")
tmp=$(mktemp -d /tmp/vesmara-run-sh.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
top=$tmp/tree
mkdir -p "$top/tools" "$top/build/release/app" "$tmp/bin" "$tmp/home"
cp "$script" "$top/tools/run.sh"
printf '#!/bin/sh\nexit 0\n' > "$top/tools/setup.sh"
# cmake writes down how it was called; the "program" what it was started with.
printf '#!/bin/sh\necho "$*" >> "%s/cmake.log"\n' "$tmp" > "$tmp/bin/cmake"
cat > "$top/build/release/app/vesmarap" <<PROGRAM
#!/bin/sh
{ echo "VESMARA=\${VESMARA-unset}"; for a in "\$@"; do echo "ARG=\$a"; done; } > "$tmp/program.log"
PROGRAM
chmod +x "$tmp/bin/cmake" "$top/build/release/app/vesmarap"

fail() { echo "FAILED: $*"; [ -e "$tmp/program.log" ] && cat "$tmp/program.log"; exit 1; }

# run [ENV=VALUE ...]: run.sh with a clean environment of those settings.
run() {
  rm -f "$tmp/program.log" "$tmp/cmake.log"
  env -i PATH="$tmp/bin:$PATH" HOME="$tmp/home" "$@" bash "$top/tools/run.sh" "my db" -x ||
    fail "run.sh $* ended with $?"
  [ -e "$tmp/program.log" ] || fail "run.sh $* did not start the program"
}
expect_dir() {
  grep -qxF "VESMARA=$1" "$tmp/program.log" || fail "the program directory is not $1"
  [ -d "$1" ] || fail "$1 was not made"
  case $1 in "$top"/*) fail "$1 is inside the tree" ;; esac
}

run
expect_dir "$tmp/home/.local/share/vesmara"
[ "$(grep '^ARG=' "$tmp/program.log")" = "$(printf 'ARG=my db\nARG=-x')" ] || fail "the arguments were not passed as given"
grep -q -- "-B $top/build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESMARA_TESTS=OFF" "$tmp/cmake.log" ||
  fail "not configured as the README's build: $(cat "$tmp/cmake.log")"
grep -q -- "--build $top/build/release" "$tmp/cmake.log" || fail "not built in build/release: $(cat "$tmp/cmake.log")"

run XDG_DATA_HOME="$tmp/xdg"
expect_dir "$tmp/xdg/vesmara"
run XDG_DATA_HOME="relative"
expect_dir "$tmp/home/.local/share/vesmara"
run VESMARA="$tmp/mine/"
expect_dir "$tmp/mine/"
run VESMARA=""
expect_dir "$tmp/home/.local/share/vesmara"
echo "PASSED"
