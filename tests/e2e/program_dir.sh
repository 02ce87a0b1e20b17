# The program directory from the "VESMARA" environment variable
# (with and without its closing "/"), and the database to open named on the
# command line or by StartupDatabaseFile. A program directory without a help
# file shows the one beside the program.
source "$(dirname "$0")/e2e.sh"
e2e_begin program-dir 25

printf '"Smith","Oslo",42\r\n"Jones","Bergen",37\r\n' > "${PROGDIR}people.txt"

# Without the closing "/": the settings file still goes into that folder.
start w1 "VESMARA=${PROGDIR%/}"
first_start_to_menu
file_exists VESMARA.INI
file_missing "$E2E_DIR/cwd/VESMARA.INI"
file_missing "${PROGDIR%/}VESMARA.INI"
file_missing VESMARA.HLP
press       F1
wait_for    "keeps your records in databases"
not_see     "Could not locate the file"
press       Escape
wait_gone   "keeps your records in databases"
# A database to open later, made by an import.
import_delimited "${PROGDIR}people.txt" "PEOPLE"
wait_for    "Total Records"
close_database
exit_program
file_exists PEOPLE.DAT

# A lower-case name without extension, not in the current folder: the one in
# the program directory opens.
start w2 -- people
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "Rec # 2 of 2 Total Records"
wait_for    "[Jones]"
close_database
exit_program

# A name that exists nowhere: one box, then the menu.
start w3 -- nosuch
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "could not be found."
see         "Error!"
see         "NOSUCH.DAT"
press       Enter
wait_for    "Create A New Database"
not_see     "could not be found."
exit_program

# Two parameters are one name joined by a blank; a full path keeps its folder.
start w4 -- "${PROGDIR}PEO" "PLE.DAT"
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "could not be found."
see         "PEO PLE.DAT"
press       Enter
wait_for    "Create A New Database"
exit_program
start w5 -- "${PROGDIR}PEOPLE.DAT"
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "Rec # 2 of 2 Total Records"
close_database
exit_program

# StartupDatabaseFile in the settings opens the database when no name is given.
step "settings name the start-up database"
sed -i "s|^StartupDatabaseFile=.*|StartupDatabaseFile=${PROGDIR}people.dat\r|" "${PROGDIR}VESMARA.INI"
start w6
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "Rec # 2 of 2 Total Records"
wait_for    "[Jones]"
close_database
exit_program

# Another folder named by VESMARA is another program directory: a settings
# file of its own, and the database of the first is not found there.
mkdir -p "$E2E_DIR/other"
start w7 "VESMARA=$E2E_DIR/other/" -- people
wait_for    "The file VESMARA.INI could not be found!"
press       Enter
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "could not be found."
see         "PEOPLE.DAT"
press       Enter
wait_for    "Create A New Database"
exit_program
file_exists "$E2E_DIR/other/VESMARA.INI"
e2e_end
