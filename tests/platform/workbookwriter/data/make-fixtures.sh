#!/usr/bin/env bash
# Regenerates the committed workbook fixtures. Needs python3-xlwt, libspreadsheet-writeexcel-perl
# and gnumeric (ssconvert); the tests themselves need none of them.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 make_xlwt.py points-xlwt.xls
perl make_writeexcel.pl .
/usr/bin/python3 make_gnumeric.py "$tmp"
ssconvert -T Gnumeric_Excel:excel_biff8 "$tmp/points.gnumeric" points-gnumeric.xls
for v in formula merged note name crossref; do
  ssconvert -T Gnumeric_Excel:excel_biff8 "$tmp/$v.gnumeric" "gnumeric-$v.xls"
done
# The same point list in the Excel 5.0/95 format, which is not written.
ssconvert -T Gnumeric_Excel:excel_biff7 "$tmp/points.gnumeric" points-biff5.xls
