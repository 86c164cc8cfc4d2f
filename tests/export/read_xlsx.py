#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints a workbook's first sheet as a reader sees it: the sheet's title and frozen cell,
then one line per cell: coordinate, type (s text, n number), value, number format, font
colour and fill colour (RRGGBB), separated by tabs."""
import sys

import openpyxl


def rgb(color):
    return color.rgb[-6:] if color is not None and isinstance(color.rgb, str) else "-"


book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
print(f"sheet\t{sheet.title}\t{sheet.freeze_panes}")
for row in sheet.iter_rows():
    for cell in row:
        fill = cell.fill.fgColor if cell.fill is not None and cell.fill.fill_type == "solid" else None
        value = "" if cell.value is None else repr(cell.value) if cell.data_type == "n" else cell.value
        print("\t".join([cell.coordinate, cell.data_type, value, cell.number_format, rgb(cell.font.color), rgb(fill)]))
