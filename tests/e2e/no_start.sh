# Both programs, started where they cannot run (no terminal, a terminal smaller
# than 80x25), say why and end with exit code 1 through their exit procedures:
# no crash, no sanitizer report, the terminal as it was; the real-mode program
# has cleared the screen first.
# Usage: no_start.sh VESMARAP VESMARA
source "$(dirname "$0")/e2e.sh"
real=${2:-}
[ -n "$real" ] && [ -x "$real" ] || e2e_skip "no real-mode program at '$real'"
real=$(realpath "$real")
e2e_begin no-start 20 70

for program in "$E2E_PROGRAM" "$real"; do
  name=$(basename "$program")
  step "$name without a terminal"
  out=$E2E_DIR/$name.nottyout
  env ASAN_OPTIONS=log_path="$E2E_DIR/$name.notty.asan":detect_leaks=1 \
    UBSAN_OPTIONS=log_path="$E2E_DIR/$name.notty.ubsan" VESMARA="$PROGDIR" \
    "$program" </dev/null >"$out" 2>"$out.err"
  code=$?
  [ "$code" = 1 ] || fail "$name without a terminal: exit code $code; it wrote: $(cat "$out.err")"
  grep -qxF "Standard input and output must be a terminal." "$out.err" ||
    fail "$name without a terminal wrote: $(cat "$out.err")"
  for f in "$E2E_DIR/$name".notty.asan* "$E2E_DIR/$name".notty.ubsan*; do
    [ -e "$f" ] && fail "the sanitizers reported: $(head -5 "$f")"
  done
  [ -s "$out" ] && fail "$name without a terminal wrote to standard output: $(cat -A "$out" | head -5)"

  E2E_PROGRAM=$program
  E2E_BEFORE="echo TEXT-OF-THE-SHELL"
  start "$name"
  wait_exit 1
  step "$name gives the reason"
  grep -qF "The terminal has 70 columns and 20 rows; at least 80 columns and 25 rows are needed." \
    "$E2E_DIR/$name.stderr" || fail "$name wrote: $(cat "$E2E_DIR/$name.stderr")"
  # The real-mode program clears the screen first of all, as its overlay start-up does.
  if [ "$program" = "$real" ]; then not_see TEXT-OF-THE-SHELL; else see TEXT-OF-THE-SHELL; fi
done
e2e_end
