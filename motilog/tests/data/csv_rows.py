#!/usr/bin/env python3
"""Python's csv module as the reference tokenizer.

For every file <dir>/<i>.csv, writes <dir>/<i>.json: the list of its records (lists of
texts), read as UTF-8 with the default dialect and the delimiter given; the empty records
that the module yields for empty lines are left out.
Usage: csv_rows.py dir count delimiter ("comma" or "tab")
"""
import csv
import json
import sys


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    delimiter = "\t" if sys.argv[3] == "tab" else ","
    for i in range(count):
        with open(f"{folder}/{i}.csv", newline="", encoding="utf-8") as f:
            rows = [row for row in csv.reader(f, delimiter=delimiter) if row]
        with open(f"{folder}/{i}.json", "w", encoding="utf-8") as f:
            json.dump(rows, f)


if __name__ == "__main__":
    main()
