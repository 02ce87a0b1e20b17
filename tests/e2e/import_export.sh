# A delimited file imported into a new database, browsed in key
# order, exported again and the text compared; the database files left on disk.
source "$(dirname "$0")/e2e.sh"
e2e_begin import-export 25

printf '"Smith","Oslo",42\r\n"Jones","Bergen",37\r\n"Adams","Tromso",25\r\n' > "${PROGDIR}people.txt"

start w1
first_start_to_menu
press       i
wait_for    "Import File Type:"
see         "(•) Delimited File"
press       Enter
wait_for    "File To Import....:"
see         'Text Delimiter....: "'
see         "Field Delimiter...: ,"
text        "${PROGDIR}people.txt"
press       Tab Tab Tab
text        "PEOPLE"
press       Enter

# The form opens on the first record in the order of the first field.
wait_for    "Rec # 3 of 3 Total Records"
wait_for    "Field 1        [Adams]"
see         "Field 2        [Tromso]"
see         "Field 3        [25.00"
file_exists PEOPLE.DAT
file_exists PEOPLE.DBH
file_exists PEOPLE.DIA
file_exists PEOPLE.INF
file_exists PEOPLE.IX

# Stepping goes through the key order and wraps with a message.
press       PageDown
wait_for    "[Jones]"
press       PageDown
wait_for    "[Smith]"
press       PageDown
wait_for    "End of database.  Resetting to first record."
press       Enter
wait_for    "[Adams]"

# The browser lists all three in the order of the first field.
press       M-b
wait_for    "Vesmara Browser"
see         "Sorted by Field 1"
step "browser rows in key order"
rows=$(screen | grep -oE "(Adams|Jones|Smith) +(Tromso|Bergen|Oslo) +[0-9.]+" | tr -s ' ' | tr '\n' '|')
[ "$rows" = "Adams Tromso 25.00|Jones Bergen 37.00|Smith Oslo 42.00|" ] || fail "browser rows: $rows"
press       Escape
wait_gone   "Vesmara Browser"

# Other -> Export writes the records again, in key order.
press       M-o
wait_for    "Other Options"
press       M-e
wait_for    "Export File Name:"
see         "[ ] Eliminate Text Delimiter"
text        "${PROGDIR}out.txt"
press       Enter
wait_gone   "Export File Name:"
wait_for    "[Adams]"
file_exists OUT.TXT
step "exported text"
printf '"Adams","Tromso",25.00\r\n"Jones","Bergen",37.00\r\n"Smith","Oslo",42.00\r\n' > "$E2E_DIR/expected.txt"
cmp -s "$E2E_DIR/expected.txt" "${PROGDIR}OUT.TXT" || fail "OUT.TXT differs: $(cat -A "${PROGDIR}OUT.TXT")"

# Close the database and leave.
close_database
exit_program

# The exported file imports again into the same records.
start w2
start_to_menu
import_delimited "${PROGDIR}OUT.TXT" "AGAIN"
wait_for    "Rec # "
see         "Total Records"
wait_for    "[Adams]"
press       M-o
wait_for    "Other Options"
press       M-e
wait_for    "Export File Name:"
text        "${PROGDIR}again.txt"
press       Enter
wait_gone   "Export File Name:"
wait_for    "[Adams]"
step "the second export equals the first"
cmp -s "${PROGDIR}OUT.TXT" "${PROGDIR}AGAIN.TXT" || fail "AGAIN.TXT differs: $(cat -A "${PROGDIR}AGAIN.TXT")"
close_database

# An import from a file that is not there, over the existing AGAIN: after
# the error the main menu is back, nothing opened, AGAIN as it was.
cp "${PROGDIR}AGAIN.DAT" "$E2E_DIR/again.dat"
import_delimited "${PROGDIR}none.txt" "AGAIN"
wait_for    "already exists.  Overwrite?"
press       y
wait_for    "could not be found."
press       Enter
wait_gone   "could not be found."
wait_for    "Create A New Database"
not_see     "Total Records"
step "the old database is untouched"
cmp -s "$E2E_DIR/again.dat" "${PROGDIR}AGAIN.DAT" || fail "AGAIN.DAT changed"
exit_program
e2e_end
