# A lock held by another station (the engine driver, MSNET). A key on the form
# that meets it brings the lock question once the program's allowance (1500 ms)
# is spent, however long the engine waits for each lock inside; an answered box
# leaves the screen at once, while the program goes on waiting; a key typed
# meanwhile is carried out once the lock is gone.
# Usage: bash lock_wait.sh <vesmarap> <engine-driver>
source "$(dirname "$0")/e2e.sh"
DRIVER=${2:-}
[ -n "$DRIVER" ] && [ -x "$DRIVER" ] || e2e_skip "no engine driver at '$DRIVER'"
DRIVER=$(realpath "$DRIVER")
e2e_begin lock-wait 25

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# within FROM LOW HIGH WHAT: the milliseconds since FROM lie in LOW..HIGH.
within() {
  local took=$(($(now_ms) - $1))
  step "$4 after $took ms"
  [ "$took" -ge "$2" ] && [ "$took" -le "$3" ] || fail "$4 after $took ms, not within $2..$3 ms"
}

# drive COMMAND: one line to the second station, which answers "ok".
DRIVER_ANSWERS=0
drive() {
  step "second station: $1"
  tm send-keys -t e2e:drv -l -- "$1" && tm send-keys -t e2e:drv Enter || fail "send-keys failed"
  DRIVER_ANSWERS=$((DRIVER_ANSWERS + 1))
  local end=$((SECONDS + E2E_TIMEOUT)) answers
  while :; do
    answers=$(tm capture-pane -p -t e2e:drv | grep -cE '^(ok|error)')
    [ "$answers" -ge "$DRIVER_ANSWERS" ] && break
    [ $SECONDS -ge $end ] && fail "the second station did not answer '$1'"
    sleep 0.05
  done
  tm capture-pane -p -t e2e:drv | grep -E '^(ok|error)' | tail -1 | grep -qx ok ||
    fail "the second station answered '$1' with: $(tm capture-pane -p -t e2e:drv | grep -E '^(ok|error)' | tail -1)"
}

printf '"Smith","Oslo",42\r\n"Jones","Bergen",37\r\n"Adams","Tromso",25\r\n' > "${PROGDIR}people.txt"

start w1
first_start_to_menu
import_delimited "${PROGDIR}people.txt" "PEOPLE"
wait_for    "Rec # 3 of 3 Total Records"
close_database
exit_program

step "settings: MSNET"
sed -i 's/^NetworkType=.*/NetworkType=MSNET\r/' "${PROGDIR}VESMARA.INI"
file_has    VESMARA.INI "NetworkType=MSNET"

start a -- PEOPLE
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "[Adams]"

step "the second station starts"
tm new-window -d -t e2e -n drv \
  "sh '$E2E_DIR/pidexec.sh' '$E2E_DIR/drv.pid' '$DRIVER' 2>'$E2E_DIR/drv.stderr'; echo \$? > '$E2E_DIR/drv.exit'; sleep 600"
drive "start msnet"
drive "open ${PROGDIR}PEOPLE shared"
drive "lock"

# The step to the next record waits, then asks.
window a
t0=$(now_ms)
press       PageDown
wait_for    "A lock prevents the operation.  Try operation again?" 6
within      "$t0" 1500 5000 "the question"

# Yes: the box goes at once, the question comes again after a new allowance.
t0=$(now_ms)
press       Enter
wait_gone   "A lock prevents the operation." 1
wait_for    "A lock prevents the operation.  Try operation again?" 6
within      "$t0" 1500 5000 "the question again"

# Yes, and a key typed while the step waits: once the lock is gone both steps
# are made, the waiting one and the one typed.
press       Enter
wait_gone   "A lock prevents the operation." 1
press       PageDown
drive       "unlock"
wait_for    "[Smith]"
not_see     "A lock prevents the operation."
see         "of 3 Total Records"

# No: the step fails with 8100, whose box also goes at once when answered.
drive       "lock"
window a
press       PageUp
wait_for    "A lock prevents the operation.  Try operation again?" 6
press       n
wait_for    "Error=8100"
press       Enter
wait_gone   "Error=8100" 1
# The form's re-read and its count meet the lock too: No to each. A count the
# lock refused is no count: the status line keeps the one it had.
asked_again() {
  local end=$((SECONDS + 4))
  while [ $SECONDS -lt $end ]; do
    screen | grep -qF "Try operation again?" && return 0
    sleep 0.05
  done
  return 1
}
for _ in 1 2 3 4; do
  asked_again || break
  press n
  wait_for "Error=8100"
  press Enter
  wait_gone "Error=8100" 1
done
not_see     "of 0 Total Records"
see         "of 3 Total Records"
# Print counts the records first: a count the lock refused is not "no records".
press       p
asked_again || fail "the count for Print did not meet the lock"
press       n
wait_for    "Error=8100"
press       Enter
wait_for    " Print Records "
not_see     "There aren't any records in the database."
press       Escape
wait_gone   " Print Records "
drive       "unlock"
window a
wait_for    "of 3 Total Records"
not_see     "A lock prevents the operation."
not_see     "Error=8100"
still_running

close_database
exit_program

step "the second station ends"
tm send-keys -t e2e:drv -l -- "close" && tm send-keys -t e2e:drv Enter C-d
end=$((SECONDS + E2E_TIMEOUT))
while [ ! -s "$E2E_DIR/drv.exit" ]; do
  [ $SECONDS -ge $end ] && fail "the second station did not end"
  sleep 0.05
done
[ "$(cat "$E2E_DIR/drv.exit")" = 0 ] || fail "the second station ended with $(cat "$E2E_DIR/drv.exit"): $(head -20 "$E2E_DIR/drv.stderr")"
e2e_end
