# A redesign of a database with records. A field lengthened (and
# renamed) and a field added through Other -> Layout; every record keeps its
# values, the longer field takes a longer value, and all of it stays after a
# restart (checked through an export).
source "$(dirname "$0")/e2e.sh"
e2e_begin redesign 25

printf '"Smith","Oslo",42\r\n"Jones","Bergen",37\r\n"Adams","Tromso",25\r\n' > "${PROGDIR}people.txt"

start w1
first_start_to_menu
import_delimited "${PROGDIR}people.txt" "PEOPLE"
wait_for    "Field 2        [Tromso]"

# The designer on the open database: no Cancel in a redesign.
press       M-o
wait_for    "Other Options"
press       M-l
wait_for    "Move Field and Prompt"
wait_for    "Field 2        [      ]"
not_see     "Cancel"

# Field 2 becomes City, 12 long.
press       Tab Enter
wait_for    "Edit Field"
see         "Field Name....: Field 2"
see         "Field Length..: 6"
press       C-y
text        "City"
press       M-l C-y
text        "12"
press       M-d C-y
text        "12"
press       Enter
wait_for    "Database reorganized successfully!"
press       Enter
wait_gone   "Database reorganized successfully!"
wait_for    "City           [            ]"

# A new field Phone.
press       M-n
wait_for    "Edit Field"
press       C-y
text        "Phone"
press       M-l C-y
text        "10"
press       M-d C-y
text        "10"
press       Enter
wait_for    "Database reorganized successfully!"
press       Enter
wait_gone   "Database reorganized successfully!"
wait_for    "Phone          [          ]"
press       M-d

# The form of the new layout: every record has its values.
wait_for    "City           [Tromso      ]"
see         "Field 1        [Adams]"
see         "Field 3        [25.00"
see         "Phone          [          ]"
wait_for    "Rec # 3 of 3 Total Records"
press       M-b
wait_for    "Vesmara Browser"
step "browser rows after the redesign"
rows=$(screen | grep -oE "(Adams|Jones|Smith) +(Tromso|Bergen|Oslo) +[0-9.]+" | tr -s ' ' | tr '\n' '|')
[ "$rows" = "Adams Tromso 25.00|Jones Bergen 37.00|Smith Oslo 42.00|" ] || fail "browser rows: $rows"
press       Escape
wait_gone   "Vesmara Browser"

# The longer field takes a longer value; the new one takes one.
press       PageDown
wait_for    "[Jones]"
press       M-e
wait_for    "Cancel"
press       Tab C-y
text        "Kristiansand"
press       Tab Tab C-y
text        "555-1234"
press       F10
wait_gone   "Cancel"
wait_for    "City           [Kristiansand]"
see         "Phone          [555-1234  ]"
close_database
exit_program

# After a restart: the values are on disk; an export shows them all.
start w2 -- PEOPLE
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "City           [Tromso      ]"
press       M-o
wait_for    "Other Options"
press       M-e
wait_for    "Export File Name:"
text        "${PROGDIR}after.txt"
press       Enter
wait_gone   "Export File Name:"
wait_for    "[Adams]"
step "exported records after the redesign"
printf '"Adams","Tromso",25.00,""\r\n"Jones","Kristiansand",37.00,"555-1234"\r\n"Smith","Oslo",42.00,""\r\n' > "$E2E_DIR/expected.txt"
cmp -s "$E2E_DIR/expected.txt" "${PROGDIR}AFTER.TXT" || fail "AFTER.TXT differs: $(cat -A "${PROGDIR}AFTER.TXT")"
close_database
exit_program
e2e_end
