#!/bin/sh
# Builds the Debian package, checks it with lintian, unpacks it into a
# scratch root and runs the installed fieldsum on the example file.
#   package_check.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$build"
cpack -G DEB -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/fieldtools_*.deb)
lintian --fail-on error,warning "$deb"
dpkg -x "$deb" "$scratch/root"
got=$("$scratch/root/usr/bin/fieldsum" "$source/examples/orders.csv" 7 |
  sed -n 's/^Summed value = //p')
test "$got" = "865.100000"
test -f "$scratch/root/usr/share/man/man1/fieldsum.1.gz"
test -f "$scratch/root/usr/share/man/man1/fieldext.1.gz"
echo "package $deb: lintian clean, installed fieldsum sums $got"
