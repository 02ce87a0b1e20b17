# What the program draws is seen at once, not at the next key.
# import: a large delimited import shows its wait text and its record counter
#   while the records go in.
# resize: a terminal that shrinks and grows again is redrawn whole while the
#   program waits for a key.
source "$(dirname "$0")/e2e.sh"
SCENARIO=${2:-import}
e2e_begin "busy-$SCENARIO" 25

if [ "$SCENARIO" = resize ]; then
  start w1
  first_start_to_menu
  step "the terminal shrinks to 20 rows"
  tm resize-window -t e2e:w1 -x 80 -y 20 || fail "resize-window failed"
  wait_for "About Vesmara"
  sleep 0.3
  step "and grows back to 25"
  tm resize-window -t e2e:w1 -x 80 -y 25 || fail "resize-window failed"
  step "the rows that came back are drawn without a key"
  end=$((SECONDS + E2E_TIMEOUT))
  until screen | sed -n 25p | grep -qF -- "─ Vesmara ─"; do
    [ $SECONDS -ge $end ] && fail "row 25 is not drawn again: '$(screen | sed -n 25p)'"
    sleep 0.05
  done
  see_line 24 "Vesmara  Vesmara"
  see "Create A New Database"
  exit_program
  e2e_end
fi

# Large enough that the counter is seen however fast the import is; the
# scenario ends once it is seen, and the clean-up stops the program.
LINES_IN_FILE=${BUSY_LINES:-250000}
awk -v n="$LINES_IN_FILE" 'BEGIN { for (i = 1; i <= n; i++) printf "\"Name %05d\",\"Town %d\",%d\r\n", i, i % 97, i }' \
  > "${PROGDIR}big.txt"

start w1
first_start_to_menu
import_delimited "${PROGDIR}big.txt" "BIG"

wait_for    "Adding records to database...  Please wait." 60
step "the counter is seen below the total while the records go in"
end=$((SECONDS + 60))
while :; do
  shot=$(screen)
  line=$(echo "$shot" | grep -oE "Adding Record # : +[0-9,]+ of [0-9,]+" | head -1)
  n=$(echo "$line" | sed -E 's/.*: +([0-9,]+) of.*/\1/' | tr -d ,)
  [ -n "$n" ] && [ "$n" -lt "$LINES_IN_FILE" ] && break
  echo "$shot" | grep -qF "Total Records" && fail "the form opened before the counter was seen (last: '$line')"
  [ $SECONDS -ge $end ] && fail "no counter within 60s (last: '$line')"
  sleep 0.02
done
still_running
e2e_end
