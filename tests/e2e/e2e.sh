# The end-to-end harness: the real program in tmux, keys in with send-keys, the
# screen out with capture-pane. A scenario script sources this file, calls
# e2e_begin, then lists its steps one a line, and ends with e2e_end.
#
# Usage of a scenario: bash scenario.sh <path of vesmarap>
# Exit codes: 0 passed, 1 failed (the screen is printed), 77 skipped (no tmux).
# One scenario by hand: bash tests/e2e/first_start.sh build/debug/app/vesmarap 25
# (E2E_KEEP=1 keeps its temporary folder, E2E_TIMEOUT sets the seconds of a wait).
# Temporary folders are under /tmp, short, so that paths fit in one line of a box.

set -u
unset TMUX TMUX_PANE

E2E_PROGRAM=${1:-}
[ -n "$E2E_PROGRAM" ] && [ -e "$E2E_PROGRAM" ] && E2E_PROGRAM=$(realpath "$E2E_PROGRAM")
E2E_TIMEOUT=${E2E_TIMEOUT:-15}   # seconds one wait may take (the sanitizer build is slow)
E2E_SOCKET=""
E2E_DIR=""                       # the scenario's own temporary folder
PROGDIR=""                       # the program directory ("VESMARA" points here)
E2E_WINDOW=w1                    # the window the steps talk to
E2E_STEP=0
E2E_LAST=""                      # the step being run, for the failure report

e2e_skip() { echo "SKIPPED: $*"; exit 77; }

# e2e_begin NAME [ROWS] [COLUMNS]: a fresh program directory and a tmux server of our own.
e2e_begin() {
  local name=$1 rows=${2:-25} columns=${3:-80}
  command -v tmux >/dev/null 2>&1 || e2e_skip "tmux is not installed"
  [ -n "$E2E_PROGRAM" ] && [ -x "$E2E_PROGRAM" ] || e2e_skip "no program at '$E2E_PROGRAM'"
  E2E_DIR=$(mktemp -d "/tmp/vesmara-e2e-$name.XXXXXX")
  PROGDIR=$E2E_DIR/prog/
  mkdir -p "$PROGDIR" "$E2E_DIR/cwd"
  E2E_SOCKET="$E2E_DIR/tmux.socket"   # a server of our own, gone with the folder
  E2E_ROWS=$rows
  E2E_COLUMNS=$columns
  printf 'echo $$ > "$1"; shift; exec "$@"\n' > "$E2E_DIR/pidexec.sh"
  trap e2e_cleanup EXIT
  # A session whose first window only holds it open; programs get windows of their own.
  tmux -S "$E2E_SOCKET" -f /dev/null new-session -d -x "$columns" -y "$rows" -s e2e -n hold "sleep 600"
  tmux -S "$E2E_SOCKET" set-option -g -t e2e remain-on-exit on >/dev/null
}

# A program still running at the end is stopped by its pid before its terminal
# goes away, and killed when it does not stop.
e2e_cleanup() {
  local f pid n
  for f in "$E2E_DIR"/*.pid; do
    [ -e "$f" ] || continue
    pid=$(cat "$f")
    [ -s "${f%.pid}.exit" ] && continue
    kill -TERM "$pid" 2>/dev/null || continue
    for n in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    for n in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  [ -n "$E2E_SOCKET" ] && tmux -S "$E2E_SOCKET" kill-server >/dev/null 2>&1
  if [ -n "$E2E_DIR" ] && [ -z "${E2E_KEEP:-}" ]; then
    rm -rf "$E2E_DIR" 2>/dev/null || { sleep 0.2; rm -rf "$E2E_DIR"; }
  fi
}

tm() { tmux -S "$E2E_SOCKET" "$@"; }

# start WINDOW [ENV=VALUE ...] [-- ARGS ...]: runs the program in a new window of
# the fixed size, from the folder cwd/, with VESMARA naming the program directory
# unless an environment setting of the step names another. The shell around it
# records the exit code and the terminal settings before and after.
# E2E_LEADS=1: the program is the window's first process, with no shell around it
# (for a window that is closed under it). When a shell leads the terminal's session
# and dies of the hang-up, the kernel sends the program a second SIGHUP and a SIGCONT,
# at any later moment; a SIGCONT that comes while the leak check at the program's
# exit stops it through ptrace discards that stop, and the check waits forever.
start() {
  local win=$1; shift
  local envs=() args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  args=("$@")
  local has_vesmara=0 e
  for e in "${envs[@]+"${envs[@]}"}"; do [[ $e == VESMARA=* ]] && has_vesmara=1; done
  [ $has_vesmara = 1 ] || envs=("VESMARA=$PROGDIR" "${envs[@]+"${envs[@]}"}")
  local run=$E2E_DIR/run-$win.sh q a
  {
    echo "cd '$E2E_DIR/cwd'"
    echo "stty -g > '$E2E_DIR/$win.stty-before'"
    # E2E_BEFORE: a shell line run in the window before the program (text left on screen).
    [ -n "${E2E_BEFORE:-}" ] && echo "$E2E_BEFORE"
    # The program keeps the pid of this small shell, for the clean-up.
    [ "${E2E_LEADS:-0}" = 1 ] && printf 'exec '
    printf "sh '%s' '%s' " "$E2E_DIR/pidexec.sh" "$E2E_DIR/$win.pid"
    printf 'env TERM=xterm-256color ASAN_OPTIONS=log_path=%q:detect_leaks=1 UBSAN_OPTIONS=log_path=%q' \
      "$E2E_DIR/$win.asan" "$E2E_DIR/$win.ubsan"
    for e in "${envs[@]}"; do printf ' %q' "$e"; done
    printf ' %q' "$E2E_PROGRAM"
    for a in "${args[@]+"${args[@]}"}"; do printf ' %q' "$a"; done
    printf " 2>'%s'\n" "$E2E_DIR/$win.stderr"
    echo "echo \$? > '$E2E_DIR/$win.exit'"
    echo "stty -g > '$E2E_DIR/$win.stty-after'"
    echo "echo PROGRAM-ENDED; sleep 600"
  } > "$run"
  rm -f "$E2E_DIR/$win.exit"
  tm new-window -d -t e2e -n "$win" "exec sh '$run'"
  E2E_WINDOW=$win
  step "start $win ${args[*]+"${args[*]}"}"
  local size
  size=$(tm display-message -p -t "e2e:$win" '#{window_width}x#{window_height}')
  [ "$size" = "${E2E_COLUMNS}x$E2E_ROWS" ] || fail "the window is $size, not ${E2E_COLUMNS}x$E2E_ROWS"
}

# window NAME: later steps talk to that window.
window() { E2E_WINDOW=$1; }

screen() { tm capture-pane -p -t "e2e:$E2E_WINDOW" 2>/dev/null; }

step() { E2E_STEP=$((E2E_STEP + 1)); E2E_LAST=$*; }

fail() {
  echo "FAILED at step $E2E_STEP ($E2E_LAST) in window $E2E_WINDOW: $*"
  echo "---- screen of $E2E_WINDOW ----"
  screen
  echo "-------------------------------"
  local f
  for f in "$E2E_DIR"/*.stderr "$E2E_DIR"/*.asan* "$E2E_DIR"/*.ubsan*; do
    [ -s "$f" ] && { echo "---- $(basename "$f") ----"; head -60 "$f"; }
  done
  E2E_KEEP=${E2E_KEEP:-}
  exit 1
}

# press KEY...: tmux key names (Enter, Escape, Tab, Down, F2, C-s, M-x ...).
press() { step "press $*"; tm send-keys -t "e2e:$E2E_WINDOW" "$@" || fail "send-keys failed"; }

# text TEXT: the characters as they are.
text() { step "type '$*'"; tm send-keys -t "e2e:$E2E_WINDOW" -l -- "$*" || fail "send-keys failed"; }

# click COL ROW [BUTTON]: a press and a release of a mouse button (0 left) at a
# 1-based screen cell, as xterm's SGR mouse reports.
click() {
  local col=$1 row=$2 b=${3:-0}
  step "click $col,$row"
  tm send-keys -t "e2e:$E2E_WINDOW" -l -- $'\e'"[<$b;$col;${row}M"
  sleep 0.05
  tm send-keys -t "e2e:$E2E_WINDOW" -l -- $'\e'"[<$b;$col;${row}m"
}

# wait_for TEXT [SECONDS]: until the text is on the screen.
wait_for() {
  local text=$1 limit=${2:-$E2E_TIMEOUT}
  step "wait for '$text'"
  local end=$((SECONDS + limit))
  while :; do
    screen | grep -qF -- "$text" && return 0
    [ $SECONDS -ge $end ] && fail "'$text' did not appear within ${limit}s"
    sleep 0.05
  done
}

# wait_gone TEXT [SECONDS]: until the text has left the screen.
wait_gone() {
  local text=$1 limit=${2:-$E2E_TIMEOUT}
  step "wait until '$text' is gone"
  local end=$((SECONDS + limit))
  while :; do
    screen | grep -qF -- "$text" || return 0
    [ $SECONDS -ge $end ] && fail "'$text' is still on the screen after ${limit}s"
    sleep 0.05
  done
}

# see TEXT / not_see TEXT: checks of the screen as it is now.
see() { step "see '$1'"; screen | grep -qF -- "$1" || fail "'$1' is not on the screen"; }
not_see() { step "not see '$1'"; screen | grep -qF -- "$1" && fail "'$1' is on the screen"; return 0; }

# see_line ROW TEXT: the text on screen row ROW (1-based).
see_line() {
  step "see '$2' on row $1"
  screen | sed -n "${1}p" | grep -qF -- "$2" || fail "'$2' is not on row $1"
}

# count_of TEXT: how many screen lines hold the text.
count_of() { screen | grep -cF -- "$1"; }

# wait_exit CODE: the program has ended with that exit code, the terminal settings
# are back as they were, the alternate screen and the mouse reports are off, and
# the sanitizers reported nothing.
wait_exit() {
  local want=$1
  step "program ends with exit code $want"
  local end=$((SECONDS + E2E_TIMEOUT))
  while [ ! -s "$E2E_DIR/$E2E_WINDOW.exit" ]; do
    [ $SECONDS -ge $end ] && fail "the program did not end"
    sleep 0.05
  done
  local got
  got=$(cat "$E2E_DIR/$E2E_WINDOW.exit")
  [ "$got" = "$want" ] || fail "exit code $got, expected $want"
  wait_for PROGRAM-ENDED
  step "terminal given back"
  cmp -s "$E2E_DIR/$E2E_WINDOW.stty-before" "$E2E_DIR/$E2E_WINDOW.stty-after" ||
    fail "terminal settings differ: $(cat "$E2E_DIR/$E2E_WINDOW.stty-before") -> $(cat "$E2E_DIR/$E2E_WINDOW.stty-after")"
  local flags
  flags=$(tm display-message -p -t "e2e:$E2E_WINDOW" '#{alternate_on} #{mouse_any_flag} #{cursor_flag}')
  [ "$flags" = "0 0 1" ] || fail "alternate screen, mouse, cursor flags are '$flags', expected '0 0 1'"
  no_sanitizer_reports
}

no_sanitizer_reports() {
  step "no sanitizer reports"
  local f
  for f in "$E2E_DIR/$E2E_WINDOW".asan* "$E2E_DIR/$E2E_WINDOW".ubsan*; do
    [ -e "$f" ] && fail "the sanitizers reported: $(head -5 "$f")"
  done
  return 0
}

# still_running: the program of the window has not ended (no crash so far).
still_running() {
  step "still running"
  [ -s "$E2E_DIR/$E2E_WINDOW.exit" ] && fail "the program ended with code $(cat "$E2E_DIR/$E2E_WINDOW.exit")"
  return 0
}

# File checks, relative to the program directory unless the path is absolute.
e2e_path() { case $1 in /*) echo "$1" ;; *) echo "$PROGDIR$1" ;; esac; }
file_exists() { step "file $1 exists"; [ -e "$(e2e_path "$1")" ] || fail "no file $(e2e_path "$1"); folder holds: $(ls "$PROGDIR")"; }
file_missing() { step "no file $1"; [ ! -e "$(e2e_path "$1")" ] || fail "file $(e2e_path "$1") exists"; }
# file_has FILE LINE: the file has that line (CR LF or LF ended).
file_has() {
  step "file $1 has line '$2'"
  tr -d '\r' < "$(e2e_path "$1")" | grep -qxF -- "$2" || fail "$(e2e_path "$1") has no line '$2'; it holds: $(cat -A "$(e2e_path "$1")" | head -20)"
}

e2e_end() { echo "PASSED: $E2E_STEP steps"; exit 0; }

# The steps every scenario that starts from nothing goes through: the missing
# settings box, the About box, the main menu.
first_start_to_menu() {
  wait_for "The file VESMARA.INI could not be found!"
  press Enter
  wait_for "Version 2.18 (P)"
  press Enter
  wait_for "Create A New Database"
}

# Settles on the menu once the settings file exists.
start_to_menu() {
  wait_for "Version 2.18 (P)"
  press Enter
  wait_for "Create A New Database"
}

# import_delimited FILE NAME: from the menu, the delimited FILE becomes the
# database NAME, which opens on the form.
import_delimited() {
  press i
  wait_for "Import File Type:"
  press Enter
  wait_for "File To Import....:"
  text "$1"
  press Tab Tab Tab
  text "$2"
  press Enter
}

# From the form back to the menu, through the close question.
close_database() {
  press Escape
  wait_for "Close database file now?"
  press y
  wait_for "Create A New Database"
}

# Leaves through the exit question.
exit_program() {
  press Escape
  wait_for "Are you sure you want to exit Vesmara?"
  press y
  wait_exit 0
}
