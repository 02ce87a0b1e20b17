# Damaged database files. A ".DBH" of garbage, a truncated ".DAT",
# a ".DIA" of garbage and a missing ".IX" each give the program's message (the
# rebuild offer for the index) and never a crash; after a rebuild the records
# are there.
source "$(dirname "$0")/e2e.sh"
e2e_begin bad-input 25

printf '"Smith","Oslo",42\r\n"Jones","Bergen",37\r\n"Adams","Tromso",25\r\n' > "${PROGDIR}people.txt"

start w1
first_start_to_menu
import_delimited "${PROGDIR}people.txt" "PEOPLE"
wait_for    "Rec # 3 of 3 Total Records"
close_database
exit_program
mkdir "$E2E_DIR/good"
cp "$PROGDIR"PEOPLE.* "$E2E_DIR/good/"

# damage CASE: the good database again, then one file spoilt.
damage() {
  step "damage: $1"
  rm -f "$PROGDIR"PEOPLE.*
  cp "$E2E_DIR/good/"PEOPLE.* "$PROGDIR"
  case $1 in
    dbh) printf 'This is no header file at all, only text.\r\n%.0s' 1 2 3 > "${PROGDIR}PEOPLE.DBH" ;;
    dat) truncate -s "$(( $(stat -c %s "${PROGDIR}PEOPLE.DAT") - 10 ))" "${PROGDIR}PEOPLE.DAT" ;;
    dia) printf 'garbage garbage garbage garbage garbage\r\n' > "${PROGDIR}PEOPLE.DIA" ;;
    ix)  rm "${PROGDIR}PEOPLE.IX" ;;
  esac
}

# Leaves the form: the close question, then the menu.
close_database() {
  press     Escape
  wait_for  "Close database file now?"
  press     y
  wait_for  "Create A New Database"
}

# A header file of garbage: the damage is named, then the header cannot be opened.
damage dbh
start w2 -- PEOPLE
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "PEOPLE.DBH is damaged"
see         "Error!"
press       Enter
wait_for    "Could not open header file!"
press       Enter
wait_for    "Create A New Database"
still_running
exit_program

# A missing index: the rebuild offer; No leaves nothing open, Yes rebuilds.
damage ix
start w3 -- PEOPLE
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "The database index is missing.  Rebuild it?"
press       n
wait_for    "Create A New Database"
file_missing PEOPLE.IX
press       o
wait_for    "File Open"
wait_for    "PEOPLE.DAT"
press       Tab
press       Enter
wait_for    "The database index is missing.  Rebuild it?"
press       y
wait_for    "Rec # 3 of 3 Total Records"
wait_for    "[Adams]"
file_exists PEOPLE.IX
press       M-b
wait_for    "Vesmara Browser"
step "all three records in key order after the rebuild"
rows=$(screen | grep -oE "(Adams|Jones|Smith) +(Tromso|Bergen|Oslo)" | tr -s ' ' | tr '\n' '|')
[ "$rows" = "Adams Tromso|Jones Bergen|Smith Oslo|" ] || fail "browser rows: $rows"
press       Escape
wait_gone   "Vesmara Browser"
close_database
exit_program

# A data file cut short in its last record: the rebuild offer; the records
# that are whole are kept.
damage dat
start w4 -- PEOPLE
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "Rebuild it?"
press       y
wait_for    "The database index was rebuilt with 2 of the 3 records."
see         "missing from the data file."
press       Enter
wait_for    "Total Records"
wait_for    "Field 1"
step "the two whole records are kept, the cut one is gone"
status=$(screen | grep -oE "Rec # [0-9]+ of [0-9]+ Total Records")
case $status in *"of 2 Total Records") ;; *) fail "status line: $status" ;; esac
press       M-b
wait_for    "Vesmara Browser"
rows=$(screen | grep -oE "(Adams|Jones|Smith) +(Tromso|Bergen|Oslo)" | tr -s ' ' | tr '\n' '|')
[ "$rows" = "Jones Bergen|Smith Oslo|" ] || fail "browser rows: $rows"
press       Escape
wait_gone   "Vesmara Browser"
close_database
exit_program

# A sharing file of garbage: it cannot be replayed, so it is kept aside and
# the index rebuilt from the data file; declined, the menu and no crash.
damage dia
start w5 -- PEOPLE
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "The journal in PEOPLE.DIA cannot be replayed."
see         "PEOPLE.BAD and rebuild the index from the data file?"
press       n
wait_for    "Create A New Database"
still_running
file_exists PEOPLE.DIA
press       o
wait_for    "File Open"
wait_for    "PEOPLE.DAT"
press       Tab Enter
wait_for    "cannot be replayed."
press       y
wait_for    "of 3 Total Records"
file_exists PEOPLE.BAD
close_database
exit_program
e2e_end
