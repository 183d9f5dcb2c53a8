#!/usr/bin/python3
# Writes the workbooks that gnumeric's ssconvert makes, BIFF8 and BIFF5, from Gnumeric XML.
# Usage: fixtures_gnumeric.py OUTDIR
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

out = sys.argv[1]

# Gnumeric's value types.
FLOAT, STRING, BOOLEAN = 40, 60, 20


def cell(row, col, value, fmt=None):
    if isinstance(value, bool):
        kind, text = BOOLEAN, "TRUE" if value else "FALSE"
    elif isinstance(value, (int, float)):
        kind, text = FLOAT, repr(float(value))
    else:
        kind, text = STRING, value
    fmt_attr = f' ValueFormat="{escape(fmt)}"' if fmt else ""
    return f'<gnm:Cell Row="{row}" Col="{col}" ValueType="{kind}"{fmt_attr}>{escape(text)}</gnm:Cell>'


def sheet(name, rows):
    """rows: list of lists; None leaves a cell out; (value, format) gives a number format."""
    cells = []
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            if value is None:
                continue
            if isinstance(value, tuple):
                cells.append(cell(r, c, value[0], value[1]))
            else:
                cells.append(cell(r, c, value))
    return (f"<gnm:Sheet><gnm:Name>{escape(name)}</gnm:Name><gnm:Cells>"
            + "".join(cells) + "</gnm:Cells></gnm:Sheet>")


def workbook(path, exporter, sheets, env=None):
    xml = ('<?xml version="1.0" encoding="UTF-8"?>'
           '<gnm:Workbook xmlns:gnm="http://www.gnumeric.org/v10.dtd"><gnm:SheetNameIndex>'
           + "".join(f"<gnm:SheetName>{escape(n)}</gnm:SheetName>" for n, _ in sheets)
           + "</gnm:SheetNameIndex><gnm:Sheets>"
           + "".join(sheet(n, rows) for n, rows in sheets)
           + "</gnm:Sheets></gnm:Workbook>")
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "book.gnumeric")
        with open(source, "w", encoding="utf-8") as f:
            f.write(xml)
        subprocess.run(["ssconvert", "--export-type=" + exporter, source, path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def chinese_ansi_env(tmp):
    """BIFF5 holds texts in the ANSI code page of the exporting locale: export under a
    private zh_CN.GBK locale (code page 936), built with localedef."""
    subprocess.run(["localedef", "-i", "zh_CN", "-f", "GBK", os.path.join(tmp, "zh_CN.GBK")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ)
    env.update(LOCPATH=tmp, LC_ALL="zh_CN.GBK")
    return env


BIFF8 = "Gnumeric_Excel:excel_biff8"
BIFF5 = "Gnumeric_Excel:excel_biff7"

workbook(f"{out}/gnumeric_titles_only.xls", BIFF8, [("Sheet1", [["经度", "纬度"]])])
workbook(f"{out}/gnumeric_no_latitude.xls", BIFF8, [
    ("Sheet1", [["经度", "高度"], [116.5, 10], [117.25, 20]]),
])
with tempfile.TemporaryDirectory() as locales:
    workbook(f"{out}/gnumeric_biff5.xls", BIFF5, [
        ("Sheet1", [["经度", "纬度", "名称"], [116.5, 39.9, "点A"], [-73.25, 40.75, "B"]]),
        ("Other", [["x"]]),
    ], env=chinese_ansi_env(locales))
workbook(f"{out}/gnumeric_points.xls", BIFF8, [
    ("Other", [["经度"], [1]]),
    ("Sheet1", [
        ["经度", "纬度", "时间", "混合", "真假"],
        [116.5, 39.9, (0.5, "hh:mm:ss"), 12.5, True],
        [117.0, 40.0, (0.75, "hh:mm:ss"), (45000, "yyyy-mm-dd"), False],
        [118.125, 41.5, None, "text", None],
    ]),
])
workbook(f"{out}/gnumeric_empty_sheet.xls", BIFF8, [("Sheet1", []), ("Other", [["x"]])])
