"""Reads a workbook back with independent readers and prints what they see.

First line: the compound file as olefile sees it (strict about defects):
  ole <streams> <workbook stream size> <DIFAT sector count>
Then, per sheet as xlrd sees it: "sheet <name as UTF-8 hex>" and one line per
non-blank cell: "<row>,<col>,<B if its font is bold else ->,<text as UTF-8 hex>".
"""
import sys

import olefile
import xlrd


def main(path):
    out = []
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    streams = "/".join("/".join(p) for p in ole.listdir())
    out.append("ole %s %d %d" % (streams, ole.get_size("Workbook"), ole.num_difat_sectors))
    ole.close()

    book = xlrd.open_workbook(path, formatting_info=True, on_demand=False)
    for sheet in book.sheets():
        out.append("sheet " + sheet.name.encode("utf-8").hex())
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                font = book.font_list[book.xf_list[cell.xf_index].font_index]
                bold = "B" if font.bold else "-"
                out.append("%d,%d,%s,%s" % (r, c, bold, str(cell.value).encode("utf-8").hex()))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
