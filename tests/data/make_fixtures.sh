#!/usr/bin/env bash
# Makes the workbook fixtures of the point-list tests with three independent spreadsheet
# writers. Tests use the committed files; run this only to make them anew.
# Needs: python3-xlwt, gnumeric (ssconvert), libspreadsheet-writeexcel-perl, locales.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
/usr/bin/python3 "$here/fixtures_xlwt.py" "$here"
perl "$here/fixtures_writeexcel.pl" "$here"
/usr/bin/python3 "$here/fixtures_gnumeric.py" "$here"
# A file with the workbook's extension that holds no workbook.
printf '经度,纬度\r\n116.5,39.9\r\n' > "$here/not_a_workbook.xls"
