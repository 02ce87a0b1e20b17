# Help as the terminal shows it. F1 on the main menu opens its topic;
# highlighted words, cross-references and plain text each have their own colours,
# and so has the topic index's selection as it moves; Tab and Enter follow a
# cross-reference, Alt-F1 goes back, Escape leaves help and the menu is there;
# the import dialogs show their own topics.
source "$(dirname "$0")/e2e.sh"
e2e_begin help

help_file="$(dirname "$E2E_PROGRAM")/VESMARA.HLP"
[ -e "$help_file" ] || e2e_skip "no help file beside the program"
cp "$help_file" "$PROGDIR"

# colours_of TEXT: the SGR foreground and background numbers ("30 47") of the
# first cell of the first place the screen shows TEXT, as capture-pane -e gives
# them (every line starts in the default colours).
colours_of() {
  tm capture-pane -e -p -t "e2e:$E2E_WINDOW" 2>/dev/null | awk -v T="$1" '
    { line = $0; plain = ""; n = 0; fg = 39; bg = 49
      while (length(line) > 0) {
        c = substr(line, 1, 1)
        if (c == "\033" && substr(line, 2, 1) == "[") {
          e = index(line, "m"); params = substr(line, 3, e - 3); line = substr(line, e + 1)
          if (params == "") params = "0"
          k = split(params, p, ";")
          for (i = 1; i <= k; i++) {
            v = p[i] + 0
            if (v == 0) { fg = 39; bg = 49 }
            else if ((v >= 30 && v <= 39) || (v >= 90 && v <= 97)) fg = v
            else if ((v >= 40 && v <= 49) || (v >= 100 && v <= 107)) bg = v
          }
          continue
        }
        n++; plain = plain c; F[n] = fg; B[n] = bg; line = substr(line, 2)
      }
      at = index(plain, T)
      if (at > 0) { print F[at], B[at]; exit }
    }'
}

# coloured TEXT "FG BG": waits until the text stands in those colours.
coloured() {
  local text=$1 want=$2 got=""
  step "'$text' in colours $want"
  local end=$((SECONDS + E2E_TIMEOUT))
  while :; do
    got=$(colours_of "$text")
    [ "$got" = "$want" ] && return 0
    [ $SECONDS -ge $end ] && fail "'$text' is in colours '$got', not '$want'"
    sleep 0.05
  done
}

start w1
first_start_to_menu

# The main menu's topic, grey behind everything: black text, red highlights,
# blue cross-references.
press       F1
wait_for    "keeps your records in databases"
see         "Using Vesmara"
coloured    "keeps your records" "30 47"
coloured    "Vesmara keeps" "31 47"
coloured    "Create a new database" "34 47"
coloured    "Configuration options" "34 47"

# The index: the selection is bright white on blue and follows the cursor.
press       F1
wait_for    "Topic Index"
coloured    "Using Vesmara" "97 44"
coloured    "Using help" "30 47"
press       Down
coloured    "Using help" "97 44"
coloured    "Using Vesmara" "30 47"
press       Enter
wait_for    "Cross-references are the words shown in their own"
coloured    "Cross-references are" "30 47"
coloured    "topic index" "34 47"

# Tab to the only cross-reference, Enter follows it to the index; Alt-F1 back.
press       Tab Enter
wait_for    "Topic Index"
press       M-F1
wait_for    "Cross-references are the words shown in their own"

press       Escape
wait_gone   "Cross-references are the words"
wait_for    "Create A New Database"

# F1 in the choice of import and in the Vesmara v1 import shows their topics;
# Escape goes back to the dialog each time.
press       i
wait_for    "Import File Type:"
press       F1
wait_for    "makes a new database from records"
press       Escape
wait_gone   "makes a new database from records"
press       Up Enter
wait_for    "File To Convert:"
press       F1
wait_for    "Vesmara converts a database of its first version"
press       Escape
wait_gone   "Vesmara converts a database"
see         "File To Convert:"
press       Escape
wait_for    "Create A New Database"
exit_program
e2e_end
