#!/usr/bin/env python3
"""Deterministic generator of the crossing query benchmark data set.

Writes into OUT:
  rows.csv   C1,C2,C3,C4,C5,C6,AMOUNT   one observation per line; six character class variables and
             the analysis variable AMOUNT (a multiple of 1/128, empty on about 0.5% of the rows)
  meta.json  parameters and the number of values of each class variable

The same seed and options always give the same file.
"""
import argparse
import json
import os
import random

CARDINALITIES = (20, 30, 6, 10, 12, 8)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--seed", type=int, default=20261215)
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    values = [["V%d_%02d" % (c + 1, v) for v in range(n)] for c, n in enumerate(CARDINALITIES)]
    with open(os.path.join(args.out, "rows.csv"), "w") as f:
        f.write("C1,C2,C3,C4,C5,C6,AMOUNT\n")
        for _ in range(args.rows):
            keys = [rng.choice(v) for v in values]
            amount = "" if rng.random() < 0.005 else repr(rng.randrange(-64000, 1280000) / 128)
            f.write(",".join(keys) + "," + amount + "\n")
    with open(os.path.join(args.out, "meta.json"), "w") as f:
        json.dump({"rows": args.rows, "seed": args.seed, "classes": list(CARDINALITIES)}, f)


if __name__ == "__main__":
    main()
