# The program ended from outside: a SIGTERM while the record form is open, or
# its terminal going away (the window closed: a hang-up) at the menu or at the
# form. Each ends the program within seconds and closes the database cleanly,
# so it opens again with no message. Usage: signals.sh PROGRAM term-form |
# hangup-menu | hangup-form
source "$(dirname "$0")/e2e.sh"
mode=${2:-term-form}
e2e_begin "signals-$mode" 25

printf '"Smith","Oslo",42\r\n"Jones","Bergen",37\r\n' > "${PROGDIR}people.txt"
# A hang-up comes to the program alone, at once: the shell around it would die of
# its own hang-up later and send the program another.
[ "$mode" = term-form ] || E2E_LEADS=1
start w1
E2E_LEADS=0
first_start_to_menu
import_delimited "${PROGDIR}people.txt" "PEOPLE"
wait_for    "[Jones]"
if [ "$mode" = hangup-menu ]; then
  press     Escape
  wait_for  "Close database file now?"
  press     y
  wait_for  "Create A New Database"
fi

pid=$(cat "$E2E_DIR/w1.pid")
case $mode in
  term-form) step "SIGTERM"; kill -TERM "$pid" ;;
  *)         step "close the program's terminal"; tm kill-window -t e2e:w1 ;;
esac
# Generous: the sanitizers' exit checks are slow on a loaded machine.
step "the program ends by itself"
end=$((SECONDS + 15))
while kill -0 "$pid" 2>/dev/null; do
  [ $SECONDS -ge $end ] && fail "pid $pid still runs: $(ps -o stat=,pcpu=,rss= -p "$pid")"
  sleep 0.1
done
no_sanitizer_reports

start w2 -- PEOPLE
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "Rec # 2 of 2 Total Records"
wait_for    "[Jones]"
not_see     "Error"
close_database
exit_program
e2e_end
