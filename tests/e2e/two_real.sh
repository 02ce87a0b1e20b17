# Two real-mode programs on one installation without enough expanded memory
# for the overlays (none for the first, too few pages for the second): each
# keeps the overlay file open for its whole run, and both run side by side.
# Usage: two_real.sh VESMARAP VESMARA
source "$(dirname "$0")/e2e.sh"
real=${2:-}
[ -n "$real" ] && [ -x "$real" ] || e2e_skip "no real-mode program at '$real'"
E2E_PROGRAM=$(realpath "$real")
e2e_begin two-real 25

start a VESMARA_EMS_PAGES=0
wait_for    "The file VESMARA.INI could not be found!"
press       Enter
wait_for    "Version 2.18 (R)"
press       Enter
wait_for    "Create A New Database"

start b VESMARA_EMS_PAGES=5
wait_for    "Version 2.18 (R)"
not_see     "Overlay manager error"
press       Enter
wait_for    "Create A New Database"

# The first goes on working while the second runs, and both end cleanly.
window a
press       Escape
wait_for    "Are you sure you want to exit Vesmara?"
press       y
wait_exit 0
window b
exit_program
e2e_end
