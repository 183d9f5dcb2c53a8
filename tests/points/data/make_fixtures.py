#!/usr/bin/python3
# Writes the workbook fixtures of the grid's write-back tests with python3-xlwt (BIFF8).
# Tests use the committed files; run this only to make them anew. Usage: make_fixtures.py OUTDIR
import sys

import xlwt

out = sys.argv[1]


def merged(path):
    """A point list whose title row merges the name's cell with the one beside it: rows of
    such a worksheet cannot move, so records can be changed and added at the end, but not
    inserted or deleted."""
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Sheet1")
    sheet.write(0, 0, "经度")
    sheet.write(0, 1, "纬度")
    sheet.write_merge(0, 0, 2, 3, "名称")
    for r, (lon, lat, name) in enumerate([(116.5, 39.9, "甲"), (117.0, 40.0, "乙")], start=1):
        sheet.write(r, 0, lon)
        sheet.write(r, 1, lat)
        sheet.write(r, 2, name)
    book.save(path)


merged(f"{out}/edit_merged.xls")
