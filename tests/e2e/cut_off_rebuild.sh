# A rebuild of BIG killed while it runs leaves the old data file as BIG.SAV.
# A delimited file imported over BIG then is the database: its records on
# the form at once and at the next start, and nothing of the old BIG left.
source "$(dirname "$0")/e2e.sh"
e2e_begin cut-off-rebuild 25

# Enough records that the rebuild is still running when it is killed.
awk 'BEGIN { for (i = 1; i <= 100000; i++) printf "\"Name%05d\",\"Town%d\",%d\r\n", i, i % 97, i }' \
  > "${PROGDIR}big.txt"
printf '"Smith","Oslo",42\r\n"Jones","Bergen",37\r\n"Adams","Tromso",25\r\n' > "${PROGDIR}new.txt"

import_as_big() {
  press     i
  wait_for  "Import File Type:"
  press     Enter
  wait_for  "File To Import....:"
  text      "${PROGDIR}$1"
  press     Tab Tab Tab
  text      "BIG"
  press     Enter
}

start w1
first_start_to_menu
import_as_big big.txt
wait_for    "Rec # 1 of 100000 Total Records" 120
close_database
exit_program

# The index lost: the open offers the rebuild, which is killed as it runs.
rm "${PROGDIR}BIG.IX"
start w2 -- BIG
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "The database index is missing.  Rebuild it?"
press       y
wait_for    "Rebuilding database index...  Please wait."
step "the program killed during the rebuild"
kill -KILL "$(cat "$E2E_DIR/w2.pid")"
wait_for    PROGRAM-ENDED
file_exists BIG.SAV

start w3
start_to_menu
import_as_big new.txt
wait_for    "already exists."
press       y
wait_for    "Rec # 3 of 3 Total Records"
wait_for    "Field 1        [Adams]"
not_see     "Rebuild it?"
file_missing BIG.SAV
file_missing BIG.SA1
file_missing BIG~RB.IX
close_database
exit_program

start w4 -- BIG
wait_for    "Version 2.18 (P)"
press       Enter
wait_for    "Rec # 3 of 3 Total Records"
wait_for    "Field 1        [Adams]"
not_see     "Rebuild it?"
not_see     "Error"
close_database
exit_program
e2e_end
