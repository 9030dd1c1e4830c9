#!/usr/bin/env python3
"""A slow, literal consolidation in plain Python, to check the SQL oracle and the --ours hook.

  reference.py --data DATA --out RESULT.csv

It follows the engine's non-optimization mode step by step, independently of the SQL: level passes
from the deepest level to 1, each copying every cell and adding it, weighted by the product of the
SIGN codes stepped from (999 gives weight 0 but still makes the target cell), into every combination
of parents of the key positions on that level; the period dimension is left out of the level passes
and rolled up afterwards by a period pass that climbs through every parent for flow accounts, only
from first children for opening balances and only from last children for closing balances.
Writes the result file layout (header, sorted by key). Meant for small data sets (--cells 2000).
"""
import argparse
import csv
import json
import os
import sys

NO_PARENT = -1


class Dimension:
    def __init__(self, path):
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
        self.ids = [r["NODE_ID"] for r in rows]
        number = {node_id: i for i, node_id in enumerate(self.ids)}
        self.number = number
        self.parent = [number[r["PARENT"]] if r["PARENT"] else NO_PARENT for r in rows]
        self.level = [int(r["LEVEL"]) for r in rows]
        self.sign = [int(r["SIGN"]) for r in rows]
        self.type = [r["TYPE"] for r in rows]
        # Opening and closing tables: only the first (last) child of each parent keeps its parent.
        first, last = {}, {}
        for m, p in enumerate(self.parent):
            if p != NO_PARENT:
                first.setdefault(p, m)
                last[p] = m
        self.open_parent = [p if p != NO_PARENT and first[p] == m else NO_PARENT for m, p in enumerate(self.parent)]
        self.close_parent = [p if p != NO_PARENT and last[p] == m else NO_PARENT for m, p in enumerate(self.parent)]


def account_class(letter):
    code = " resqalfghiobjkmnptcduvwxyz".find(letter.lower()) if letter else 0
    if code >= 19:
        return "close"
    if code >= 11:
        return "open"
    return "flow"


def consolidate(dims, cells, period_pos, account_pos):
    """cells: dict key tuple -> value. Returns the consolidated dict."""
    has_balance = any(account_class(t) != "flow" for t in dims[account_pos].type)
    deepest = max(max(d.level) for d in dims)
    npos = len(dims)
    source = cells
    for level in range(deepest, 0, -1):
        dest = {}
        for key, value in source.items():
            dest[key] = dest.get(key, 0.0) + value
            k = list(key)

            def roll(pos, weight):
                if pos == npos:
                    return
                roll(pos + 1, weight)
                m = k[pos]
                d = dims[pos]
                if d.level[m] != level or d.parent[m] == NO_PARENT:
                    return
                if pos == period_pos and has_balance:
                    return
                k[pos] = d.parent[m]
                w = 0 if (weight == 0 or d.sign[m] == 999) else weight * d.sign[m]
                target = tuple(k)
                dest[target] = dest.get(target, 0.0) + value * w
                roll(pos + 1, w)
                k[pos] = m

            roll(0, 1)
        source = dest
    if not has_balance:
        return source
    pd, ad = dims[period_pos], dims[account_pos]
    dest = {}
    for key, value in source.items():
        dest[key] = dest.get(key, 0.0) + value
        cls = account_class(ad.type[key[account_pos]])
        table = pd.open_parent if cls == "open" else pd.close_parent if cls == "close" else pd.parent
        k = list(key)
        m, weight = key[period_pos], 1
        while table[m] != NO_PARENT:
            weight = 0 if (weight == 0 or pd.sign[m] == 999) else weight * pd.sign[m]
            m = table[m]
            k[period_pos] = m
            target = tuple(k)
            dest[target] = dest.get(target, 0.0) + value * weight
    return dest


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", default=os.environ.get("BENCH_DATA"))
    ap.add_argument("--out", default=os.environ.get("BENCH_OUT"))
    args = ap.parse_args()
    if not args.data or not args.out:
        ap.error("--data and --out (or BENCH_DATA and BENCH_OUT) are needed")
    with open(os.path.join(args.data, "meta.json")) as f:
        meta = json.load(f)
    names = [d["name"] for d in meta["dimensions"]]
    dims = [Dimension(os.path.join(args.data, d["file"])) for d in meta["dimensions"]]
    cells = {}
    with open(os.path.join(args.data, "cells.csv"), newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        cols = [header.index(n) for n in names]
        for row in reader:
            key = tuple(dims[i].number[row[c]] for i, c in enumerate(cols))
            cells[key] = cells.get(key, 0.0) + float(row[-1])
    result = consolidate(dims, cells, names.index("PERIOD"), names.index("ACCOUNT"))
    rows = sorted((tuple(dims[i].ids[m] for i, m in enumerate(key)), v) for key, v in result.items())
    with open(args.out, "w") as f:
        f.write(",".join(names) + ",VALUE\n")
        for key, v in rows:
            f.write("%s,%r\n" % (",".join(key), v + 0.0))
    print("%d consolidated cells" % len(rows), file=sys.stderr)


if __name__ == "__main__":
    main()
