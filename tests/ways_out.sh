#!/bin/sh
# Runs each way out that the README and the manual pages give for a trap of
# the format, on a small file that has the trap, then the program on what
# it made, and checks the sum and the status the program then gives; and
# the trap itself, where the pages say what it does.
#   ways_out.sh BIN_DIR
set -u
bin=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
failed=0

# The sum and the status of a fieldsum run, as "SUM STATUS".
sum() {
  out=$("$bin/fieldsum" "$@")
  status=$?
  echo "$(echo "$out" | sed -n 's/^Summed value = //p') $status"
}

expect() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: got '$2', expected '$3'"
    failed=1
  fi
}

# Money: the sum in doubles drifts, the exact sum does not.
awk 'BEGIN { for (i = 0; i < 1000000; i++) print "a,19.99" }' > money.csv
expect "money, the trap" "$(sum money.csv 2)" "19989999.999900 0"
expect "money, the exact sum" "$(export FIELDTOOLS_SUM=exact && sum money.csv 2)" \
  "19990000.000000 0"

# Quotes, where no field holds a comma.
printf '"a","1.5"\n"b","2"\n' > quoted.csv
tr -d '"' < quoted.csv > fixed.csv
expect "quotes, tr" "$(sum fixed.csv 2)" "3.500000 0"

# Quotes around a field that holds a comma: its commas become semicolons.
printf 'a,"1,5",2\nb,"x",3\n' > quoted.csv
expect "quotes with a comma, the trap" "$(sum quoted.csv 3)" "8.000000 0"
python3 -c 'import csv,sys; [print(",".join(f.replace(",", ";") for f in r)) for r in csv.reader(sys.stdin)]' < quoted.csv > fixed.csv
expect "quotes with a comma, python3" "$(sum fixed.csv 3)" "5.000000 0"

# CR-only line ends: a small file is one record.
printf '1,2\r3,4\r' > mac.csv
expect "CR-only line ends, the trap" "$(sum mac.csv 2)" "2.000000 0"
tr '\r' '\n' < mac.csv > fixed.csv
expect "CR-only line ends, tr" "$(sum fixed.csv 2)" "6.000000 0"

# Blank lines, at the end of a Windows file and in the middle.
printf '1,2\r\n3,4\r\n\r\n' > blank.csv
expect "a blank last line, the trap" "$(sum blank.csv 2)" "6.000000 2"
sed '/^\r\{0,1\}$/d' blank.csv > fixed.csv
expect "a blank last line, sed" "$(sum fixed.csv 2)" "6.000000 0"
printf '1,2\n\n3,4\n' > blank.csv
expect "a blank line in the middle, the trap" "$(sum blank.csv 2)" "2.000000 2"
sed '/^\r\{0,1\}$/d' blank.csv > fixed.csv
expect "a blank line in the middle, sed" "$(sum fixed.csv 2)" "6.000000 0"

# A header line: its text counts 0, and one of fewer fields stops the sum.
printf 'id,total\n1,2\n3,4\n' > header.csv
expect "a header, the trap" "$(sum header.csv 2)" "6.000000 0"
printf 'orders\n1,2\n3,4\n' > header.csv
expect "a short header, the trap" "$(sum header.csv 2)" "0.000000 2"
tail -n +2 header.csv > fixed.csv
expect "a short header, tail" "$(sum fixed.csv 2)" "6.000000 0"

# Lines too long for a record: found with awk, and the field cut out first.
printf '1,2,%0600d\r\n3,4,5\r\n' 0 > long.csv
expect "a long line, the trap" "$(sum long.csv 2)" "0.000000 2"
expect "a long line, awk finds it" \
  "$(awk '{ sub(/\r$/, "") } length > 497 { print NR }' long.csv)" "1"
expect "a long line, cut" "$(cut -d , -f 2 long.csv | sum /dev/stdin 1)" \
  "6.000000 0"
# A last line of 498 characters without a newline is a record.
printf '3,%0496d' 0 > last.csv
expect "a last line of 498 characters" "$(sum last.csv 1)" "3.000000 0"

# UTF-16.
printf '1,2\n3,4\n' | iconv -f UTF-8 -t UTF-16 > wide.csv
iconv -f UTF-16 -t UTF-8 wide.csv > fixed.csv
expect "UTF-16, iconv" "$(sum fixed.csv 2)" "6.000000 0"

# A script finds a message by its start: the messages that name a file end
# in a blank.
printf '1,2\n3,4\n' | gzip | head -c 20 > cut.gz
"$bin/fieldsum" cut.gz 2 | grep -q '^\* Cannot read input file'
expect "a message found by its start" "$?" "0"
"$bin/fieldsum" cut.gz 2 | grep -q "^\* Cannot read input file 'cut.gz' \* \$"
expect "a message that names a file ends in a blank" "$?" "0"

# A script takes the sum and keeps the status, in sh and with pipefail.
printf '1,2\n3,4\n' > two.csv
printf '1,2\n3\n' > short.csv
for file in two.csv short.csv; do
  got=$(
    out=$("$bin/fieldsum" $file 2); status=$?
    sum=$(printf '%s\n' "$out" | sed -n 's/^Summed value = //p')
    echo "$sum $status"
  )
  expect "a script takes the sum, sh, $file" "$got" \
    "$([ $file = two.csv ] && echo '6.000000 0' || echo '2.000000 2')"
  got=$(bash -c 'set -o pipefail; sum=$("$0" "$1" 2 |
    sed -n "s/^Summed value = //p"); echo "$sum $?"' "$bin/fieldsum" $file)
  expect "a script takes the sum, pipefail, $file" "$got" \
    "$([ $file = two.csv ] && echo '6.000000 0' || echo '2.000000 2')"
done

[ "$failed" -eq 0 ] && echo "every way out gives the documented result"
exit "$failed"
