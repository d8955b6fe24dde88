#!/usr/bin/env python3
"""Plot files for bench_assistant_tools.sh, on Debian's python3 with openpyxl.

farm_files.py <rows> <out.xlsx> <out.csv>
    The same <rows> plots (village 新村, 20 groups, a household name, an ID-card number and the
    land) as a workbook and as a GBK CSV file whose land values differ, so that importing the CSV
    after the workbook updates every plot.
"""
import sys

import openpyxl


def plots(n):
    for i in range(n):
        card = "4301231980%02d%02d%04d" % (i % 12 + 1, i % 28 + 1, i % 10000)
        yield ["新村", str(i % 20 + 1), "户主%05d" % i, card, round(1 + (i % 37) * 0.25, 2)]


def main(n, xlsx, csv):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("户耕地")
    ws.append(["村", "组", "户", "身份证", "耕地数量"])
    for row in plots(n):
        ws.append(row)
    wb.save(xlsx)
    with open(csv, "w", encoding="gbk", newline="") as f:
        f.write("村,组,户,身份证号码,耕地数量\r\n")
        for row in plots(n):
            row[4] = row[4] + 0.5
            f.write(",".join(str(v) for v in row) + "\r\n")


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2], sys.argv[3])
