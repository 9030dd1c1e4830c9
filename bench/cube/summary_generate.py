#!/usr/bin/env python3
"""Deterministic generator of the summary database benchmark data set.

Writes into OUT:
  rows.csv   REGION,PRODUCT,CHANNEL,YEAR,AMOUNT,QTY   one observation per line: three character class
             variables (25 regions, 400 products, 6 channels), the numeric class variable YEAR (10
             years), the analysis variables AMOUNT (a multiple of 1/128, empty on about 0.5% of the
             rows) and QTY (1 to 50, empty on about 0.5%)
  meta.json  parameters and the number of values of each class variable

The same seed and options always give the same file.
"""
import argparse
import json
import os
import random

CARDINALITIES = {"REGION": 25, "PRODUCT": 400, "CHANNEL": 6, "YEAR": 10}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--seed", type=int, default=20261229)
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    regions = ["R%02d" % i for i in range(1, 26)]
    products = ["P%04d" % i for i in range(1, 401)]
    channels = ["WEB", "STORE", "PHONE", "PARTNER", "MAIL", "FIELD"]
    with open(os.path.join(args.out, "rows.csv"), "w") as f:
        f.write("REGION,PRODUCT,CHANNEL,YEAR,AMOUNT,QTY\n")
        for _ in range(args.rows):
            amount = "" if rng.random() < 0.005 else repr(rng.randrange(-64000, 1280000) / 128)
            qty = "" if rng.random() < 0.005 else str(rng.randint(1, 50))
            f.write("%s,%s,%s,%d,%s,%s\n" % (rng.choice(regions), rng.choice(products), rng.choice(channels),
                                            rng.randrange(2015, 2025), amount, qty))
    with open(os.path.join(args.out, "meta.json"), "w") as f:
        json.dump({"rows": args.rows, "seed": args.seed, "classes": CARDINALITIES}, f)


if __name__ == "__main__":
    main()
