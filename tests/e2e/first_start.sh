# The first start in an empty program directory, at the size given.
# The settings box, the About box, the main menu chosen from by mouse and by key,
# the exit question answered No and then Yes, exit code 0, the terminal given
# back and the settings file written with its defaults.
source "$(dirname "$0")/e2e.sh"
e2e_begin "first-start-${2:-25}" "${2:-25}"

start w1
wait_for    "The file VESMARA.INI could not be found!  Vesmara will create a"
see         "Information"
file_missing VESMARA.INI
press       Enter
wait_for    "Version 2.18 (P)"
file_exists VESMARA.INI
press       Enter
wait_for    "Create A New Database"
see         "Open An Existing Database"
see         "Import A Database"
see         "Delete An Existing Database"
see         "Configuration Options"
see         "Exit Vesmara"
see_line    "$E2E_ROWS" "Vesmara"
see_line    "$((E2E_ROWS - 1))" "Vesmara  Vesmara"

# The mouse: "About Vesmara" in the menu, then the box's Ok button.
row=$(screen | grep -n "About Vesmara" | cut -d: -f1)
col=$(screen | sed -n "${row}p" | sed 's/About Vesmara.*//' | wc -m)
click       "$((col + 2))" "$row"
wait_for    "Version 2.18 (P)"
row=$(screen | grep -n " Ok " | tail -1 | cut -d: -f1)
col=$(screen | sed -n "${row}p" | sed 's/ Ok .*//' | wc -m)
click       "$((col + 1))" "$row"
wait_gone   "Version 2.18 (P)"
wait_for    "Exit Vesmara"

# Escape asks; No goes back to the menu.
press       Escape
wait_for    "Are you sure you want to exit Vesmara?"
see         "Warning"
press       n
wait_gone   "Are you sure you want to exit Vesmara?"
wait_for    "Create A New Database"

# The hot key x asks too; Yes ends the program.
press       x
wait_for    "Are you sure you want to exit Vesmara?"
press       y
wait_exit   0

file_has    VESMARA.INI "INIVersion=2.18"
file_has    VESMARA.INI "[OPTIONS]"
file_has    VESMARA.INI "TitleBar="
file_has    VESMARA.INI "UseSaveMode=TRUE"
file_has    VESMARA.INI "NetworkType=NONET"
file_has    VESMARA.INI "RefreshDelay=1"
file_has    VESMARA.INI "ExplodeDelay=3"
file_has    VESMARA.INI "StartupDatabaseFile="
file_has    VESMARA.INI "UseFieldDelimiters=TRUE"
step "settings lines end in CR LF"
[ "$(grep -c $'\r$' "${PROGDIR}VESMARA.INI")" = 10 ] || fail "VESMARA.INI does not have ten CR LF lines"
file_missing "$E2E_DIR/cwd/VESMARA.INI"

# A second start finds the file: no box, straight to the About box.
start w2
wait_for    "Version 2.18 (P)"
not_see     "could not be found"
press       Enter
wait_for    "Create A New Database"
exit_program
e2e_end
