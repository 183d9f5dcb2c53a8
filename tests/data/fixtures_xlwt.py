#!/usr/bin/python3
# Writes the workbooks that python3-xlwt makes (BIFF8). Usage: fixtures_xlwt.py OUTDIR
import datetime
import struct
import sys

import xlwt
from xlwt import CompoundDoc

out = sys.argv[1]


def points(path):
    """Numbers, dates, texts, empty cells, an untitled column and a second sheet."""
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Sheet1")
    date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    stamp = xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS")
    framed = xlwt.easyxf("borders: left thin")
    titles = ["名称", "经度", "纬度", "", "日期", "备注"]
    for col, title in enumerate(titles):
        if title:
            sheet.write(0, col, title)
    rows = [
        ["点A", 116.5, 39.9, 1, datetime.date(2024, 1, 2), "first"],
        ["点B", 1.0 / 3.0, -0.0001, 2, datetime.datetime(2024, 3, 4, 12, 30, 0), None],
        ["点C", None, None, 3, None, "tab\there\nline\\end"],
        [None, None, None, None, None, None],
        ["点E", 1e15, 123456789012345678.0, 4, datetime.date(2000, 2, 29), "end"],
    ]
    for r, row in enumerate(rows, start=1):
        for col, value in enumerate(row):
            if value is None:
                continue
            if isinstance(value, datetime.datetime):
                sheet.write(r, col, value, stamp)
            elif isinstance(value, datetime.date):
                sheet.write(r, col, value, date)
            else:
                sheet.write(r, col, value)
    # Formatted cells without a value below and right of the data: no record, no field.
    for col in range(0, 9):
        sheet.write(len(rows) + 3, col, None, framed)
    other = book.add_sheet("Other")
    other.write(0, 0, "经度")
    other.write(1, 0, 1.0)
    book.save(path)


def password(path):
    """A workbook whose globals carry a FILEPASS record (XOR obfuscation), as a saved
    password-protected workbook does."""
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Sheet1")
    sheet.write(0, 0, "经度")
    sheet.write(1, 0, 116.5)
    bof = book._Workbook__bof_rec

    def bof_with_filepass():
        # FILEPASS 0x002F: XOR obfuscation (type 0), key and verifier.
        return bof() + struct.pack("<HHHHH", 0x002F, 6, 0, 0x1234, 0x5678)

    book._Workbook__bof_rec = bof_with_filepass
    stream = book.get_biff_data()
    CompoundDoc.XlsDoc().save(path, stream)


points(f"{out}/xlwt_points.xls")
password(f"{out}/xlwt_password.xls")
