#!/usr/bin/env python3
"""Deterministic generator of the summary benchmark data set.

Writes into OUT:
  rows.csv   REGION,PRODUCT,CHANNEL,YEAR,AMOUNT   one observation per line
             REGION, PRODUCT, CHANNEL character class variables; YEAR a numeric class variable;
             AMOUNT the analysis variable, empty (missing) on about 0.5% of the rows
  meta.json  parameters and the number of values of each class variable

AMOUNT is a multiple of 1/128 below 10**6 in magnitude, so every sum is exact in a double whatever
the order. The same seed and options always give the same file.
"""
import argparse
import bisect
import json
import os
import random
import sys

CLASSES = ("REGION", "PRODUCT", "CHANNEL", "YEAR")
CHANNELS = ("WEB", "STORE", "PHONE", "PARTNER", "MAIL", "FIELD")
VALUE_SCALE = 128


def class_values(regions, products):
    return {
        "REGION": ["R%02d" % i for i in range(1, regions + 1)],
        "PRODUCT": ["P%04d" % i for i in range(1, products + 1)],
        "CHANNEL": list(CHANNELS),
        "YEAR": [str(y) for y in range(2015, 2025)],
    }


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--skew", choices=("uniform", "zipf"), default="uniform")
    ap.add_argument("--zipf", type=float, default=1.0)
    ap.add_argument("--regions", type=int, default=25)
    ap.add_argument("--products", type=int, default=400)
    ap.add_argument("--seed", type=int, default=20240917)
    args = ap.parse_args(argv)

    rng = random.Random(args.seed)
    values = class_values(args.regions, args.products)
    pickers = []
    for name in CLASSES:
        items = list(values[name])
        if args.skew == "zipf" and name != "YEAR":
            rng.shuffle(items)
            total, cum = 0.0, []
            for rank in range(1, len(items) + 1):
                total += rank ** -args.zipf
                cum.append(total)
            pickers.append(lambda items=items, cum=cum: items[bisect.bisect_right(cum, rng.random() * cum[-1])])
        else:
            pickers.append(lambda items=items: items[int(rng.random() * len(items))])

    os.makedirs(args.out, exist_ok=True)
    lo, hi = -100_000 * VALUE_SCALE, 1_000_000 * VALUE_SCALE - 1
    missing = 0
    with open(os.path.join(args.out, "rows.csv"), "w", newline="") as f:
        f.write(",".join(CLASSES) + ",AMOUNT\n")
        lines = []
        for i in range(args.rows):
            key = [p() for p in pickers]
            if rng.random() < 0.005:
                amount = ""
                missing += 1
            else:
                amount = repr(rng.randint(lo, hi) / VALUE_SCALE)
            lines.append("%s,%s,%s,%s,%s\n" % (key[0], key[1], key[2], key[3], amount))
            if len(lines) == 65536:
                f.writelines(lines)
                lines = []
        f.writelines(lines)
    meta = {"generator": "summary", "seed": args.seed, "rows": args.rows, "skew": args.skew,
            "missing_amounts": missing, "classes": {n: len(values[n]) for n in CLASSES},
            "numeric_classes": ["YEAR"], "analysis": "AMOUNT", "value_scale": VALUE_SCALE}
    with open(os.path.join(args.out, "meta.json"), "w") as f:
        json.dump(meta, f, indent=1)
    print("rows %d (%s), %d missing amounts, classes %s" % (
        args.rows, args.skew, missing, meta["classes"]), file=sys.stderr)


if __name__ == "__main__":
    main()
