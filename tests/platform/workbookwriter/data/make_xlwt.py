# Point lists written by python3-xlwt: a number-heavy Sheet1 with texts, dates, booleans and
# empty cells; a second sheet; a sheet of many strings, so that the shared strings run over
# CONTINUE records, with a rich-text cell among them.
import datetime
import sys

import xlwt

out = sys.argv[1]
wb = xlwt.Workbook(encoding="utf-8")
date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
bold = xlwt.easyxf("font: bold on")

ws = wb.add_sheet("Sheet1")
for c, title in enumerate(["经度", "纬度", "名称", "日期", "有效", "备注"]):
    ws.write(0, c, title, bold)
rows = [
    (116.5, 39.9, "北京", datetime.date(2024, 3, 1), True, "首都"),
    (121.47, 31.23, "上海", datetime.date(2024, 3, 2), False, None),
    (113, 23, "广州", datetime.date(2024, 3, 3), True, "整数坐标"),
    (-0.1275, 51.507, "London", datetime.date(2023, 12, 31), False, ""),
    (2.3522, 48.8566, "Paris", None, True, "note"),
    (151.2093, -33.8688, "Sydney", datetime.date(2000, 1, 1), False, "南半球"),
]
for r, (lon, lat, name, day, ok, note) in enumerate(rows, start=1):
    ws.write(r, 0, lon)
    ws.write(r, 1, lat)
    ws.write(r, 2, name)
    if day is not None:
        ws.write(r, 3, day, date)
    ws.write(r, 4, ok)
    if note is not None:
        ws.write(r, 5, note)

other = wb.add_sheet("Other")
other.write(0, 0, "key")
other.write(0, 1, "value")
for r in range(1, 5):
    other.write(r, 0, "k%d" % r)
    other.write(r, 1, r * 1.5)

strings = wb.add_sheet("Strings")
for r in range(400):
    text = ("字符串%d 的内容" % r) if r % 3 == 0 else ("string number %d with some length" % r)
    strings.write(r, 0, text)
    strings.write(r, 1, r)
strings.write_rich_text(400, 0, [("plain ", xlwt.Font()), ("bold", bold.font)])

wb.save(out)
