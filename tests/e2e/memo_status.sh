# The memo window's status line on a screen of more than 25 rows: closing the
# memo window leaves nothing of it behind on the record form.
source "$(dirname "$0")/e2e.sh"
e2e_begin memo-status "${2:-50}"

long=$(printf 'word %.0s' $(seq 1 60))
printf '"Smith","%s"\r\n' "$long" > "${PROGDIR}notes.txt"

start w1
first_start_to_menu
import_delimited "${PROGDIR}notes.txt" "NOTES"
wait_for    "Field 1        [Smith]"
press       M-e
wait_for    "Cancel"
press       Tab Enter
wait_for    "Line:   1 Column:   1"
press       Escape
wait_for    "Save"
wait_gone   "Line:   1" 3
press       Escape
wait_gone   "Cancel"
close_database
exit_program
e2e_end
