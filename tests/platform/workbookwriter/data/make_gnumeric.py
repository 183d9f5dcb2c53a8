# Gnumeric sources for ssconvert: a point list long enough for several row blocks (INDEX and
# DBCELL), and one with a formula, merged cells, a note, a name and a formula in another sheet.
import sys
from xml.sax.saxutils import escape

HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<gnm:Workbook xmlns:gnm="http://www.gnumeric.org/v10.dtd">\n'


def cell(r, c, v):
    if isinstance(v, bool):
        return '<gnm:Cell Row="%d" Col="%d" ValueType="20">%s</gnm:Cell>' % (r, c, "TRUE" if v else "FALSE")
    if isinstance(v, (int, float)):
        return '<gnm:Cell Row="%d" Col="%d" ValueType="40">%r</gnm:Cell>' % (r, c, v)
    if v.startswith("="):
        return '<gnm:Cell Row="%d" Col="%d">%s</gnm:Cell>' % (r, c, escape(v))
    return '<gnm:Cell Row="%d" Col="%d" ValueType="60">%s</gnm:Cell>' % (r, c, escape(v))


def sheet(name, cells, extra=""):
    body = "\n".join(cell(r, c, v) for (r, c), v in sorted(cells.items()))
    return "<gnm:Sheet><gnm:Name>%s</gnm:Name><gnm:Cells>\n%s\n</gnm:Cells>%s</gnm:Sheet>\n" % (name, body, extra)


def book(sheets, names=""):
    index = "".join("<gnm:SheetName>%s</gnm:SheetName>" % n for n, _ in sheets)
    return (HEAD + "<gnm:SheetNameIndex>%s</gnm:SheetNameIndex>\n<gnm:Sheets>\n" % index
            + "".join(s for _, s in sheets) + "</gnm:Sheets>\n" + names + "</gnm:Workbook>\n")


points = {(0, 0): "经度", (0, 1): "纬度", (0, 2): "名称", (0, 3): "高"}
for r in range(1, 81):
    points[(r, 0)] = 100 + r * 0.25
    points[(r, 1)] = 20 + r
    if r % 7:
        points[(r, 2)] = "点%d" % r
    points[(r, 3)] = r % 2 == 0
other = {(0, 0): "a", (1, 0): 1.5, (2, 1): "b"}
with open(sys.argv[1] + "/points.gnumeric", "w", encoding="utf-8") as f:
    f.write(book([("Sheet1", sheet("Sheet1", points)), ("Other", sheet("Other", other))]))

small = {(0, 0): "经度", (0, 1): "纬度", (1, 0): 116.5, (1, 1): 39.9, (2, 0): 117.25, (2, 1): 40.5,
         (3, 0): 118.0, (3, 1): 41.0}
variants = {
    "formula": ({**small, (3, 2): "=A2+1"}, "", {}, ""),
    "merged": (small, "<gnm:MergedRegions><gnm:Merge>A5:B5</gnm:Merge></gnm:MergedRegions>", {}, ""),
    "note": (small, '<gnm:Objects><gnm:CellComment ObjectBound="A2" Author="x" Text="note"/></gnm:Objects>', {}, ""),
    "name": (small, "", {}, "<gnm:Names><gnm:Name><gnm:name>Pts</gnm:name><gnm:value>Sheet1!$A$2:$B$3</gnm:value>"
             "<gnm:position>A1</gnm:position></gnm:Name></gnm:Names>"),
    "crossref": (small, "", {(0, 0): "=Sheet1!A3*2"}, ""),
}
for key, (cells, extra, other_cells, names) in variants.items():
    with open(sys.argv[1] + "/%s.gnumeric" % key, "w", encoding="utf-8") as f:
        # Enough cells in Other to keep the workbook stream over 4096 bytes: FreeXL does not
        # read a workbook held in the container's small-block stream.
        filler = {(r, 3): r * 1.25 for r in range(1, 120)}
        f.write(book([("Sheet1", sheet("Sheet1", cells, extra)),
                      ("Other", sheet("Other", {**(other_cells or {(0, 0): "x"}), **filler}))], names))
