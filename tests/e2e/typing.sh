# Typing at full speed. Records typed into the form in one burst each, with
# characters the number fields refuse in them: a refused key costs only
# itself, and every key after it (a Tab, F10) counts where it was typed.
# The records are read back after the database is opened again.
source "$(dirname "$0")/e2e.sh"
e2e_begin typing 25

start w1
first_start_to_menu

press       c
wait_for    "Enter Database Filename"
wait_for    "prog/"
press       End
text        "SHOP"
press       Tab
text        "Shop"
press       Enter

# Title (text), Year (no decimals), Price (two decimals).
wait_for    "Done"
press       M-n
wait_for    "Edit Field"
press       C-y
text        "Title"
press       Enter
wait_gone   "Edit Field"
wait_for    "Title          ["
# number_field NAME DECIMALS: a Number field of display length 10.
number_field() {
  press     M-n
  wait_for  "Edit Field"
  press     C-y
  text      "$1"
  press     Tab Down
  wait_for  "(•) Number"
  press     Tab C-y
  text      "$2"
  press     Tab Tab Tab Tab Tab C-y
  text      "10"
  press     Enter
  wait_gone "Edit Field"
  wait_for  "$1"
}
number_field Year 0
number_field Price 2
press       M-d
wait_for    "Rec # 0 of 0 Total Records"

# burst KEYS...: one record through New, typed in one send-keys call, then F10.
burst() {
  press     M-n
  wait_for  "Save"
  step "typed in one burst: $*"
  tm send-keys -t "e2e:$E2E_WINDOW" "$@" || fail "send-keys failed"
}
burst Emma Tab 4.05 Tab 1,234.50 F10
wait_for    "Rec # 1 of 1 Total Records"
wait_for    "Edit  "
# A Tab and an F10 right after a refused key.
burst Noor Tab 19x Tab 1.255 F10
wait_for    "Rec # 2 of 2 Total Records"
wait_for    "Edit  "
burst Ruth Tab 19x37 Tab 12x3 F10
wait_for    "Rec # 3 of 3 Total Records"
wait_for    "Edit  "

close_database
press       o
wait_for    "File Open"
wait_for    "SHOP.DAT"
press       Tab Enter
wait_for    "of 3 Total Records"
# record TITLE YEAR PRICE: the form shows the record read from the file.
record() {
  wait_for  "[$1 "
  see       "[$2 "
  see       "[$3 "
}
press       C-Home
record      Emma 405 1234.50
press       PageDown
record      Noor 19 1.25
press       PageDown
record      Ruth 1937 123.00
close_database
exit_program
e2e_end
