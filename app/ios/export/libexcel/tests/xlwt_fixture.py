"""Writes the reader's test workbook with an independent writer (xlwt).

Sheet "Donn\u00e9es": a styled header cell, numbers, Unicode texts, a merge and
markup; sheet "Many": 3,000 strings (the shared-string table spans CONTINUE
records); sheet "Empty": nothing.
"""
import sys

import xlwt


def main(path):
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Donn\u00e9es")
    head = xlwt.easyxf(
        "font: bold on, italic on, underline single, colour red, height 280, name Courier New;"
        " align: horiz center, vert top; borders: left thin, bottom thin;"
        " pattern: pattern solid, fore_colour yellow")
    ws.write(0, 0, "Name", head)
    ws.write(0, 1, 3.5)
    ws.write(0, 2, 1234567.0)
    ws.write(1, 0, "\u5f20\u4f1f caf\u00e9")
    ws.write(1, 1, 42)
    ws.write(1, 2, -7.25)
    ws.write(1, 3, 0.1)
    ws.write_merge(2, 3, 0, 1, "merged")
    ws.write(4, 0, 'x <b>&amp;</b> "q";')
    ws.write(4, 2, "")
    many = wb.add_sheet("Many")
    for i in range(3000):
        many.write(i, 0, "string number %d with some padding text %s" % (i, "\u5b57" * (i % 5)))
    wb.add_sheet("Empty")
    wb.save(path)


if __name__ == "__main__":
    main(sys.argv[1])
