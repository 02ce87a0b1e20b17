# The main road. A database with a text, a number and a memo field
# made in the designer; five records added on the form; stepping, browsing in
# two key orders, searching; one record edited, one deleted; closed, opened
# again from the file dialog and the same four records found. Run at 80x50.
source "$(dirname "$0")/e2e.sh"
e2e_begin main-road 50

start w1
first_start_to_menu

# The new database's dialog: the name after the program directory.
press       c
wait_for    "Enter Database Filename"
see         "Database Filename:"
see         "prog/"
press       End
text        "CONTACTS"
press       Tab
text        "My contacts"
press       Enter

# The designer: three fields through the Edit Field dialog.
wait_for    "Click the field's right bracket to drag & drop the field using the mouse."
wait_for    "Done"
press       M-n
wait_for    "Edit Field"
see         "Field Name....: New Field"
press       C-y
text        "Name"
press       Enter
wait_gone   "Edit Field"
wait_for    "Name           ["
press       M-n
wait_for    "Edit Field"
press       C-y
text        "Age"
press       Tab Down
wait_for    "(•) Number"
press       Tab C-y
text        "0"
press       Tab Tab Tab Tab Tab C-y
text        "6"
press       Enter
wait_gone   "Edit Field"
wait_for    "Age            [      ]"
press       M-n
wait_for    "Edit Field"
press       C-y
text        "Notes"
press       Tab Down Down
wait_for    "(•) Memo"
press       Enter
wait_gone   "Edit Field"
wait_for    "Notes          ["
press       M-d

# The empty form of the new database.
wait_for    "My contacts"
wait_for    "Rec # 0 of 0 Total Records"
file_exists CONTACTS.DAT
file_exists CONTACTS.DBH
file_exists CONTACTS.INF
file_exists CONTACTS.IX

# add NAME AGE [NOTE]: a record through New, the memo window and Save.
add() {
  press     M-n
  wait_for  "Save"
  text      "$1"
  press     Tab C-y
  text      "$2"
  if [ -n "${3:-}" ]; then
    press   Tab Enter
    wait_for "Line:   1 Column:   1"
    text    "$3"
    press   Escape
    wait_for "[$3"
  fi
  press     F10
  wait_for  "Edit  "
  wait_for  "[$1 "
}
add Baker 41 "Met at the fair"
add Adams 35
add Evans 29 "Moved away"
add Clark 52
add Davis 47
wait_for    "Rec # 5 of 5 Total Records"

# Stepping in name order, wrapping both ways.
press       C-Home
wait_for    "[Adams "
for n in Baker Clark Davis Evans; do press PageDown; wait_for "[$n "; done
press       PageDown
wait_for    "End of database.  Resetting to first record."
press       Enter
wait_for    "[Adams "
press       PageUp
wait_for    "Beginning of database.  Resetting to last record."
press       Enter
wait_for    "[Evans "
see         "[Moved away"

# browser_rows: the name-and-age rows of the browser on the screen.
browser_rows() { screen | grep -oE "(Adams|Baker|Clark|Davis|Evans) +[0-9]+" | tr -s ' ' | tr '\n' '|'; }

# The browser in name order, then in age order through a search on Age.
press       M-b
wait_for    "Sorted by Name"
step "browser in name order"
[ "$(browser_rows)" = "Adams 35|Baker 41|Clark 52|Davis 47|Evans 29|" ] || fail "rows: $(browser_rows)"
press       Escape
wait_gone   "Vesmara Browser"
press       M-r
wait_for    "Search Database"
press       Tab Down
press       Enter
wait_for    "Sorted by Age"
see         "Search Results"
step "search results in age order"
[ "$(browser_rows)" = "Evans 29|Adams 35|Baker 41|Davis 47|Clark 52|" ] || fail "rows: $(browser_rows)"
press       Escape
wait_gone   "Search Results"

# A search on the name's beginning lists only the matches; Enter shows one.
press       M-r
wait_for    "Search Database"
text        "d"
press       Enter
wait_for    "Search Results"
step "only Davis is found"
[ "$(browser_rows)" = "Davis 47|" ] || fail "rows: $(browser_rows)"
press       Enter
wait_gone   "Search Results"
wait_for    "[Davis "
press       M-r
wait_for    "Search Database"
text        "zz"
press       Enter
wait_for    "Search string not found!"
press       Enter
wait_for    "[Davis "

# Edit Adams's age; delete Evans.
press       C-Home
wait_for    "[Adams "
press       M-e
wait_for    "Cancel"
press       Tab C-y
text        "36"
press       F10
wait_gone   "Cancel"
wait_for    "[36"
press       C-End
wait_for    "[Evans "
press       M-d
wait_for    "Delete the current record?"
press       y
wait_gone   "Delete the current record?"
# Evans was the last in key order: the form goes round to the first.
wait_for    "End of database.  Resetting to first record."
press       Enter
wait_for    "[Adams "
wait_for    "of 4 Total Records"
not_see     "[Evans "

# Close, and open again through the file dialog.
close_database
press       o
wait_for    "File Open"
wait_for    "CONTACTS.DAT"
press       Tab Enter
wait_for    "of 4 Total Records"
wait_for    "My contacts"
press       M-b
wait_for    "Sorted by Name"
step "the same four records after reopening"
[ "$(browser_rows)" = "Adams 36|Baker 41|Clark 52|Davis 47|" ] || fail "rows: $(browser_rows)"
press       Escape
wait_gone   "Vesmara Browser"
press       C-Home
wait_for    "[Adams "
press       PageDown
wait_for    "[Baker "
see         "[Met at the fair"
close_database

# Delete An Existing Database: cancelling asks nothing; Yes erases every file.
press       d
wait_for    "File Delete"
press       Escape
wait_gone   "File Delete"
wait_for    "Create A New Database"
file_exists CONTACTS.DAT
press       d
wait_for    "File Delete"
wait_for    "CONTACTS.DAT"
press       Tab Enter
wait_for    "Delete File?"
see         "CONTACTS.DAT?"
press       y
wait_for    "Create A New Database"
for ext in DAT DBH DIA INF IX; do file_missing CONTACTS.$ext; done
file_exists VESMARA.INI
exit_program
e2e_end
