#!/usr/bin/env python3
"""Helpers of bench_spreadsheets.sh, on Debian's python3 with openpyxl.

openpyxl-write <export.xlsx>
    Reads the rows of the service's export (not timed) and writes the same rows again with
    openpyxl in write-only mode, timed; prints "<rows> <seconds>".
compare-file <export.xlsx> <out.xlsx> <rows>
    Writes a compare-import workbook of the first <rows> residents of the export, under the
    residents template's headings.
"""
import sys
import time

import openpyxl

# Export heading -> compare template heading, for the residents.
COLUMNS = ["村民小组", "户号", "姓名", "与户主关系", "身份证号", "性别", "出生日期", "手机号", "民族", "学历",
           "身份信息", "务工信息", "在世状态", "去世日期", "去世原因", "户籍户ID", "备注"]


def export_rows(path):
    wb = openpyxl.load_workbook(path, read_only=True)
    ws = wb.worksheets[0]
    rows = list(ws.iter_rows(values_only=True))
    header = rows[1]
    data = [r for r in rows[2:] if r and any(v is not None for v in r)]
    return header, data[:-1]  # the last non-empty row is the watermark


def openpyxl_write(path):
    header, data = export_rows(path)
    out = path + ".openpyxl.xlsx"
    start = time.perf_counter()
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("residents")
    ws.append(["banner"])
    ws.append(list(header))
    for row in data:
        ws.append(list(row))
    wb.save(out)
    print(len(data), "%.3f" % (time.perf_counter() - start))


def compare_file(path, out, n):
    header, data = export_rows(path)
    index = {h: i for i, h in enumerate(header)}
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("对比导入")
    ws.append(COLUMNS)
    for row in data[:n]:
        ws.append([row[index[c]] if c in index else None for c in COLUMNS])
    wb.save(out)


if __name__ == "__main__":
    if sys.argv[1] == "openpyxl-write":
        openpyxl_write(sys.argv[2])
    else:
        compare_file(sys.argv[2], sys.argv[3], int(sys.argv[4]))
