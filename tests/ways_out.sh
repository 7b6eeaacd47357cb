#!/bin/sh
# Runs each way out that the README and the manual pages give for a trap of
# the format, on a small file that has the trap, then the program on what
# it made, and checks the sum and the status the program then gives; and
# the trap itself, where the pages say what it does.
#   ways_out.sh BIN_DIR
set -u
bin=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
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

# Quotes around a field that holds a comma: its commas become semicolons,
# and UTF-8 and code-page text pass as they are.
printf 'a,"1,5",2\nb,"x",3\nCaf\303\251,"\351",4\n' > quoted.csv
expect "quotes with a comma, the trap" "$(sum quoted.csv 3)" "12.000000 0"
PYTHONIOENCODING=latin-1 python3 -c 'import csv,sys; [print(",".join(f.replace(",", ";") for f in r)) for r in csv.reader(sys.stdin)]' < quoted.csv > fixed.csv
expect "quotes with a comma, python3" "$(sum fixed.csv 3)" "9.000000 0"
expect "quotes with a comma, python3 keeps the text" "$(od -An -c fixed.csv)" \
  "$(printf 'a,1;5,2\nb,x,3\nCaf\303\251,\351,4\n' | od -An -c)"

# CR-only line ends: a small file is one record.
printf '1,2,Caf\303\251\r3,4,Caf\351\r' > mac.csv
expect "CR-only line ends, the trap" "$(sum mac.csv 2)" "2.000000 0"
tr '\r' '\n' < mac.csv > fixed.csv
expect "CR-only line ends, tr" "$(sum fixed.csv 2)" "6.000000 0"

# Blank lines, at the end of a Windows file and in the middle.
printf '1,2,Caf\303\251\r\n3,4,Caf\351\r\n\r\n' > blank.csv
expect "a blank last line, the trap" "$(sum blank.csv 2)" "6.000000 2"
sed '/^\r\{0,1\}$/d' blank.csv > fixed.csv
expect "a blank last line, sed" "$(sum fixed.csv 2)" "6.000000 0"
printf '1,2,Caf\303\251\n\n3,4,Caf\351\n' > blank.csv
expect "a blank line in the middle, the trap" "$(sum blank.csv 2)" "2.000000 2"
sed '/^\r\{0,1\}$/d' blank.csv > fixed.csv
expect "a blank line in the middle, sed" "$(sum fixed.csv 2)" "6.000000 0"

# A header line: its text counts 0, and one of fewer fields stops the sum.
printf 'id,total,name\n1,2,Caf\303\251\n3,4,Caf\351\n' > header.csv
expect "a header, the trap" "$(sum header.csv 2)" "6.000000 0"
printf 'Bestellungen f\374r M\303\244rz\n1,2,Caf\303\251\n3,4,Caf\351\n' > header.csv
expect "a short header, the trap" "$(sum header.csv 2)" "0.000000 2"
tail -n +2 header.csv > fixed.csv
expect "a short header, tail" "$(sum fixed.csv 2)" "6.000000 0"

# Lines too long for a record: found with awk, counting bytes in UTF-8
# text too, and the field cut out first, leaving out a line without a
# comma.
printf '1,2,%0600d\r\n3,4,5\r\n' 0 > long.csv
printf '5,6,' >> long.csv
for i in $(seq 250); do printf '\303\251'; done >> long.csv
printf '\r\n10\r\n' >> long.csv
expect "a long line, the trap" "$(sum long.csv 2)" "0.000000 2"
expect "a long line, awk finds it" \
  "$(LC_ALL=C awk '{ sub(/\r$/, "") } length > 497 { print NR }' long.csv |
    tr '\n' ' ')" "1 3 "
expect "a long line, cut" "$(cut -s -d , -f 2 long.csv | sum /dev/stdin 1)" \
  "12.000000 0"
# A last line of 498 characters without a newline is a record.
printf '3,%0496d' 0 > last.csv
expect "a last line of 498 characters" "$(sum last.csv 1)" "3.000000 0"

# UTF-16.
printf '1,2,Caf\303\251\n3,4,Z\303\274rich\n' | iconv -f UTF-8 -t UTF-16 > wide.csv
iconv -f UTF-16 -t UTF-8 wide.csv > fixed.csv
expect "UTF-16, iconv" "$(sum fixed.csv 2)" "6.000000 0"

# A script finds a message by its start: the messages that name a file end
# in a blank.
printf '1,2\n3,4\n' | gzip | head -c 20 > cut.gz
"$bin/fieldsum" cut.gz 2 | grep -q '^\* Cannot read input file'
expect "a message found by its start" "$?" "0"
"$bin/fieldsum" cut.gz 2 | grep -q "^\* Cannot read input file 'cut.gz' \* \$"
expect "a message that names a file ends in a blank" "$?" "0"

# The fixtures' text fields are UTF-8 ("Café", "Zürich") and code-page
# text (cp1252 "Caf\351"), so that a way out that decodes them breaks.
utf8='Caf\303\251'
codepage='Caf\351'

# DOS exports joined with cat: the first Ctrl-Z ends the input, and the
# second file's byte-order mark is text.
printf "\357\273\27710,$utf8\r\n20,Z\303\274rich\r\n\032" > jan.csv
printf "\357\273\27730,$codepage\r\n\032" > feb.csv
cat jan.csv feb.csv > all.csv
expect "joined DOS exports, the trap" "$(sum all.csv 1)" "30.000000 0"
cat jan.csv feb.csv | LC_ALL=C tr -d '\032' > all.csv
expect "joined DOS exports, Ctrl-Z removed alone" "$(sum all.csv 1)" \
  "30.000000 0"
cat jan.csv feb.csv | LC_ALL=C tr -d '\032' |
  LC_ALL=C sed 's/^\xEF\xBB\xBF//' > all.csv
expect "joined DOS exports, tr and sed" "$(sum all.csv 1)" "60.000000 0"

# Field lists in the style of cut.
printf "1,$utf8,3\n4,$codepage,6\n" > list.csv
"$bin/fieldext" list.csv out.csv 1,3 > /dev/null
expect "a field list, the trap" "$(cat out.csv)" "$(printf '1\n4')"
"$bin/fieldext" list.csv out.csv $(echo 1,3 | tr , ' ') > /dev/null
expect "a field list, tr" "$(cat out.csv)" "$(printf '1,3\n4,6')"
"$bin/fieldext" list.csv out.csv $(seq 2 3) > /dev/null
expect "a field range, seq" "$(cat out.csv | od -An -c | tr -d ' \n')" \
  "$(printf "$utf8,3\n$codepage,6\n" | od -An -c | tr -d ' \n')"
expect "field 65537 is field 1" "$(sum list.csv 65537)" "5.000000 0"

# Semicolons with decimal commas.
printf "1;$utf8;12,50\r\n2;$codepage;0,25\r\n" > semicolons.csv
expect "decimal commas, the trap" "$(sum semicolons.csv 2)" "75.000000 0"
tr ',;' '.,' < semicolons.csv > fixed.csv
expect "decimal commas, tr" "$(sum fixed.csv 3)" "12.750000 0"
expect "decimal commas, tr keeps the text" "$(sed -n 2p fixed.csv | od -An -c)" \
  "$(printf "2,$codepage,0.25\r\n" | od -An -c)"

# Currency and accounting forms.
printf "a,\$12.50\r\nb,(12.50)\r\nc,1 000 000\r\nd,12-\r\n$utf8 100,5\n" \
  > money.csv
expect "accounting forms, the trap" "$(sum money.csv 2)" "18.000000 0"
sed -E 's/\$//g; s/\(([0-9.]+)\)/-\1/g; s/([0-9.]+)-(,|\r?$)/-\1\2/g; :a; s/([0-9]) ([0-9]{3})/\1\2/; ta' money.csv > fixed.csv
expect "accounting forms, sed" "$(sum fixed.csv 2)" "999993.000000 0"

# Compressed forms that are not read, decoded first.
printf '1,2\n3,4\n' > plain.csv
printf '5,6\n' > other.csv
zip -q in.zip plain.csv other.csv
expect "a zip of several files, the trap" "$(sum in.zip 2)" "0.000000 1"
expect "a zip of several files, unzip -p" \
  "$(unzip -p in.zip plain.csv | sum /dev/stdin 2)" "6.000000 0"
compress -c plain.csv > in.csv.Z
expect "compress, uncompress -c" "$(uncompress -c in.csv.Z | sum /dev/stdin 2)" \
  "6.000000 0"
lz4 -q -l -c plain.csv > in.csv.lz4
expect "lz4 legacy, the trap" "$(sum in.csv.lz4 2)" "0.000000 1"
expect "lz4 legacy, lz4 -dc" "$(lz4 -q -dc in.csv.lz4 | sum /dev/stdin 2)" \
  "6.000000 0"

# An extract down a pipe, named by bash.
bash -c '"$0" plain.csv >(gzip > out.csv.gz) 2 > /dev/null; wait $!' \
  "$bin/fieldext"
expect "an extract down a pipe, >(gzip)" "$(gzip -dc out.csv.gz | tr '\n' ' ')" \
  "2 4 "

# The archive's INSTALL steps, into a prefix of their own where no folder
# of it is there yet.
mkdir archive archive/man
cp "$bin/fieldsum" "$bin/fieldext" archive/
cp "$source/man/fieldsum.1" "$source/man/fieldext.1" archive/man/
(cd archive && sed -n 's/^    install /install /p' "$source/packaging/INSTALL" |
  sed "s|/usr/local|$scratch/prefix|g" | sh)
expect "INSTALL's steps" "$(ls "$scratch/prefix/bin" "$scratch/prefix/share/man/man1" | tr '\n' ' ')" \
  "$scratch/prefix/bin: fieldext fieldsum  $scratch/prefix/share/man/man1: fieldext.1 fieldsum.1 "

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
