# Two workstations. Two programs in two windows, NetworkType MSNET,
# on one database. The second starts an edit with the old values, the first
# saves a change, the second's save is refused with "Record has been modified
# by another user!" and shows the first's values; each one's open browser shows
# the other's new record after its re-read.
source "$(dirname "$0")/e2e.sh"
e2e_begin two-stations 25

printf '"Smith","Oslo",42\r\n"Jones","Bergen",37\r\n"Adams","Tromso",25\r\n' > "${PROGDIR}people.txt"

start w1
first_start_to_menu
import_delimited "${PROGDIR}people.txt" "PEOPLE"
wait_for    "Rec # 3 of 3 Total Records"
close_database
exit_program

step "settings: MSNET, re-read every second"
sed -i 's/^NetworkType=.*/NetworkType=MSNET\r/; s/^RefreshDelay=.*/RefreshDelay=1\r/' "${PROGDIR}VESMARA.INI"
file_has    VESMARA.INI "NetworkType=MSNET"

start a -- PEOPLE
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "[Adams]"
start b -- PEOPLE
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "[Adams]"
see         "[Tromso]"

# b begins an edit while the record still holds the old values.
press       M-e
wait_for    "Cancel"

# a changes the city and saves.
window a
press       M-e
wait_for    "Cancel"
press       Tab C-y
text        "Bodo"
press       F10
wait_gone   "Cancel"
wait_for    "[Bodo  ]"

# b's save of its own change is refused, and b sees a's values.
window b
press       Tab C-y
text        "Kiruna"
press       F10
wait_for    "Record has been modified by another user!"
press       Enter
wait_gone   "Record has been modified by another user!"
wait_for    "[Bodo  ]"
not_see     "Kiruna"
press       Escape
wait_gone   "Cancel"
still_running

# b browses; a adds a record; b's browser shows it after its re-read.
press       M-b
wait_for    "Vesmara Browser"
wait_for    "Adams    Bodo"
window a
press       M-n
wait_for    "Cancel"
text        "Baker"
press       Tab
text        "Lund"
press       F10
wait_for    "of 4 Total Records"
window b
wait_for    "Baker    Lund"
see         "Jones    Bergen"

# And the other way round.
press       Escape
wait_gone   "Vesmara Browser"
window a
press       M-b
wait_for    "Vesmara Browser"
wait_for    "Baker    Lund"
window b
press       M-n
wait_for    "Cancel"
text        "Clark"
press       Tab
text        "Umea"
press       F10
wait_for    "of 5 Total Records"
window a
wait_for    "Clark    Umea"
press       Escape
wait_gone   "Vesmara Browser"

# Both close; the database holds all five.
for w in a b; do
  window $w
  press     Escape
  wait_for  "Close database file now?"
  press     y
  wait_for  "Create A New Database"
  exit_program
done
start c -- PEOPLE
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "of 5 Total Records"
press       M-b
wait_for    "Vesmara Browser"
step "the five records in key order"
rows=$(screen | grep -oE "(Adams|Baker|Clark|Jones|Smith) +[A-Za-z]+" | tr -s ' ' | tr '\n' '|')
[ "$rows" = "Adams Bodo|Baker Lund|Clark Umea|Jones Bergen|Smith Oslo|" ] || fail "browser rows: $rows"
press       Escape
wait_gone   "Vesmara Browser"
close_database
exit_program
e2e_end
