#!/usr/bin/env python3
"""A plain Python summary (sum of AMOUNT per combination of the class values), to check the peers
and the --ours hook on small data: reference.py --data DATA --out RESULT.csv"""
import argparse
import csv
import os

ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
ap.add_argument("--data", default=os.environ.get("BENCH_DATA"))
ap.add_argument("--out", default=os.environ.get("BENCH_OUT"))
args = ap.parse_args()
if not args.data or not args.out:
    ap.error("--data and --out (or BENCH_DATA and BENCH_OUT) are needed")
sums = {}
with open(os.path.join(args.data, "rows.csv"), newline="") as f:
    reader = csv.reader(f)
    header = next(reader)
    for row in reader:
        if row[-1] == "":
            continue
        key = tuple(row[:-1])
        sums[key] = sums.get(key, 0.0) + float(row[-1])
with open(args.out, "w") as f:
    f.write(",".join(header) + "\n")
    for key in sorted(sums):
        f.write("%s,%r\n" % (",".join(key), sums[key]))
