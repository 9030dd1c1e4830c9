#!/usr/bin/env python3
"""Deterministic generator of the consolidation benchmark data set.

Writes into OUT (see bench/README.md, "Consolidation data set", for the layout):
  cells.csv        ACCOUNT,PERIOD,ORG,PRODUCT,CURRENCY,VALUE   one row per distinct leaf cell
  account.csv, period.csv, org.csv, product.csv, currency.csv
                   MEMBER,NODE_ID,PARENT,LEVEL,SIGN,TYPE,DESCR  one row per member, in pre-order
  hierarchy.csv    DESCR,NODE_ID,SIGN,TYPE,ACCTTYPE             all five dimensions as one
                   account-hierarchy data set (dimension row, member rows, level-count row)
  meta.json        parameters and member counts

Every value is a multiple of 1/128 below 10**6 in magnitude, so every sum of up to 10**6 of them, in
any order and with any signs, is exact in a double: two correct consolidations agree bit for bit.
The same seed and options always give the same files.
"""
import argparse
import bisect
import itertools
import json
import os
import random
import sys

DIMENSIONS = ("ACCOUNT", "PERIOD", "ORG", "PRODUCT", "CURRENCY")
FILES = {"ACCOUNT": "account.csv", "PERIOD": "period.csv", "ORG": "org.csv",
         "PRODUCT": "product.csv", "CURRENCY": "currency.csv"}
TYPE_LETTERS = {"ACCOUNT": "A", "PERIOD": "P", "ORG": "O", "PRODUCT": "", "CURRENCY": "C"}
FLOW_LETTERS = "resqalfghi"     # type codes 1-10
OPEN_LETTERS = "objkmnpt"       # type codes 11-18: balance taken from the first period
CLOSE_LETTERS = "cduvwxyz"      # type codes 19-26: balance taken from the last period
CURRENCIES = ("EUR USD GBP CHF JPY CNY CAD AUD NZD SEK NOK DKK PLN CZK HUF RON BGN TRY RUB INR "
              "BRL MXN ARS CLP COP PEN ZAR EGP MAD NGN KES SAR AED ILS SGD HKD KRW TWD THB MYR").split()
VALUE_SCALE = 128               # values are k / VALUE_SCALE


class Member:
    __slots__ = ("node_id", "parent", "level", "sign", "type", "descr")

    def __init__(self, node_id, parent, level, sign=1, type_letter="", descr=""):
        self.node_id, self.parent, self.level = node_id, parent, level
        self.sign, self.type, self.descr = sign, type_letter, descr


def account_hierarchy(rng):
    """Ragged tree, 3 to 5 levels (leaves on levels 2, 3 and 4), about 2,000 leaves.

    Three roots: NETINC (flows), CLOSING (closing balances), OPENING (opening balances). Edges get
    sign -1 (about 15%) or the ignore code 999 (about 2%); a few accounts take a type of another class
    or none, so that the type of a parent account, not of its leaves, decides its period roll-up.
    """
    members = []
    roots = (("NETINC", "Net income", FLOW_LETTERS, 27),
             ("CLOSING", "Closing balance sheet", CLOSE_LETTERS, 22),
             ("OPENING", "Opening balance sheet", OPEN_LETTERS, 14))
    counter = itertools.count(1)

    def letter_for(letters):
        r = rng.random()
        if r < 0.02:
            return ""
        if r < 0.06:
            return rng.choice(FLOW_LETTERS + OPEN_LETTERS + CLOSE_LETTERS)
        return rng.choice(letters)

    def edge_sign():
        r = rng.random()
        return 999 if r < 0.02 else (-1 if r < 0.17 else 1)

    def grow(parent_index, level, letters):
        n = rng.randint(3, 7) if level < 3 else rng.randint(2, 6)
        for _ in range(n):
            number = next(counter)
            leaf = level == 4 or (level >= 2 and rng.random() < (0.35 if level == 2 else 0.55))
            kind = "Account" if leaf else "Group"
            members.append(Member("A%05d" % number, parent_index, level, edge_sign(), letter_for(letters),
                                  "%s %05d" % (kind, number)))
            if not leaf:
                grow(len(members) - 1, level + 1, letters)

    for node_id, label, letters, groups in roots:
        members.append(Member(node_id, None, 0, 1, letters[0], label))
        root = len(members) - 1
        for _ in range(groups):
            number = next(counter)
            members.append(Member("A%05d" % number, root, 1, edge_sign(), letter_for(letters),
                                  "Group %05d" % number))
            grow(len(members) - 1, 2, letters)
    return members


def period_hierarchy(first_year=2022, years=3):
    members = []
    for y in range(first_year, first_year + years):
        members.append(Member("Y%d" % y, None, 0, descr="Year %d" % y))
        year = len(members) - 1
        for q in range(1, 5):
            members.append(Member("Y%dQ%d" % (y, q), year, 1, descr="Quarter %d %d" % (q, y)))
            quarter = len(members) - 1
            for m in range(3 * q - 2, 3 * q + 1):
                members.append(Member("Y%dM%02d" % (y, m), quarter, 2, descr="Month %02d %d" % (m, y)))
    return members


def organization_hierarchy(rng):
    """4 levels: group, 4 regions, 4-6 countries each, 11-19 companies each (about 300 leaves)."""
    members = [Member("GROUP", None, 0, descr="Group")]
    company = itertools.count(1)
    for r in range(1, 5):
        members.append(Member("R%d" % r, 0, 1, descr="Region %d" % r))
        region = len(members) - 1
        for c in range(1, rng.randint(4, 6) + 1):
            members.append(Member("R%dC%d" % (r, c), region, 2, descr="Country %d.%d" % (r, c)))
            country = len(members) - 1
            for _ in range(rng.randint(11, 19)):
                number = next(company)
                members.append(Member("E%04d" % number, country, 3, descr="Company %04d" % number))
    return members


def product_hierarchy(rng):
    """3 levels: all products, 10 lines, 40-60 products each (about 500 leaves)."""
    members = [Member("ALLPROD", None, 0, descr="All products")]
    product = itertools.count(1)
    for line in range(1, 11):
        members.append(Member("L%02d" % line, 0, 1, descr="Line %02d" % line))
        parent = len(members) - 1
        for _ in range(rng.randint(40, 60)):
            number = next(product)
            members.append(Member("P%04d" % number, parent, 2, descr="Product %04d" % number))
    return members


def currency_hierarchy(count, total):
    members = []
    if total:
        members.append(Member("ALLCUR", None, 0, descr="All currencies"))
    for code in CURRENCIES[:count]:
        members.append(Member(code, 0 if total else None, 1 if total else 0, descr="Currency " + code))
    return members


def leaves(members):
    has_child = set(m.parent for m in members if m.parent is not None)
    return [i for i in range(len(members)) if i not in has_child]


class Sampler:
    """Draws leaf indexes uniformly or by a Zipf law over a shuffled rank order."""

    def __init__(self, rng, items, zipf):
        self.rng, self.items = rng, list(items)
        self.cum = None
        if zipf > 0:
            rng.shuffle(self.items)
            total, self.cum = 0.0, []
            for rank in range(1, len(self.items) + 1):
                total += rank ** -zipf
                self.cum.append(total)

    def draw(self, k):
        if self.cum is None:
            return [self.items[int(self.rng.random() * len(self.items))] for _ in range(k)]
        top = self.cum[-1]
        return [self.items[bisect.bisect_right(self.cum, self.rng.random() * top)] for _ in range(k)]


def write_member_file(path, members):
    with open(path, "w", newline="") as f:
        f.write("MEMBER,NODE_ID,PARENT,LEVEL,SIGN,TYPE,DESCR\n")
        for i, m in enumerate(members):
            parent = "" if m.parent is None else members[m.parent].node_id
            f.write("%d,%s,%s,%d,%d,%s,%s\n" % (i, m.node_id, parent, m.level, m.sign, m.type, m.descr))


def write_hierarchy_data_set(path, hierarchies):
    """The account-hierarchy data set of the FDB builder: per dimension a dimension row (SIGN = member
    count), the member rows in pre-order (DESCR with one leading dot per level; SIGN 1, -1 or 0 for
    ignored; ACCTTYPE the account type letter) and a level-count row (SIGN 0: no level attributes)."""
    with open(path, "w", newline="") as f:
        f.write("DESCR,NODE_ID,SIGN,TYPE,ACCTTYPE\n")
        for name in DIMENSIONS:
            members = hierarchies[name]
            f.write("%s,%s,%d,%s,\n" % (name.capitalize(), name, len(members), TYPE_LETTERS[name]))
            for m in members:
                sign = 0 if m.sign == 999 else m.sign
                f.write("%s%s,%s,%d,,%s\n" % ("." * m.level, m.descr, m.node_id, sign, m.type))
            f.write(",,0,,\n")


def format_value(k):
    return repr(k / VALUE_SCALE)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True, help="output folder (created)")
    ap.add_argument("--cells", type=int, default=1_000_000, help="distinct leaf cells (default 1,000,000)")
    ap.add_argument("--skew", choices=("uniform", "zipf"), default="uniform")
    ap.add_argument("--zipf", type=float, default=1.0, help="Zipf exponent of the skewed variant")
    ap.add_argument("--currencies", type=int, default=40, help="members of the flat dimension (1-40)")
    ap.add_argument("--no-flat-total", action="store_true",
                    help="no ALLCUR total over the flat dimension (it is then not rolled up)")
    ap.add_argument("--seed", type=int, default=20240917)
    ap.add_argument("--all-signs", action="store_true",
                    help="checking aid: signs -1 and 999 on the period, organization and product edges too")
    args = ap.parse_args(argv)
    if not 1 <= args.currencies <= len(CURRENCIES):
        ap.error("--currencies must be between 1 and %d" % len(CURRENCIES))

    rng = random.Random(args.seed)
    hierarchies = {
        "ACCOUNT": account_hierarchy(rng),
        "PERIOD": period_hierarchy(),
        "ORG": organization_hierarchy(rng),
        "PRODUCT": product_hierarchy(rng),
        "CURRENCY": currency_hierarchy(args.currencies, not args.no_flat_total),
    }
    if args.all_signs:
        for name in ("PERIOD", "ORG", "PRODUCT"):
            for m in hierarchies[name]:
                if m.parent is not None:
                    r = rng.random()
                    m.sign = 999 if r < 0.05 else (-1 if r < 0.25 else 1)
    leaf_sets = {name: leaves(ms) for name, ms in hierarchies.items()}
    space = 1
    for name in DIMENSIONS:
        space *= len(leaf_sets[name])
    if args.cells > space // 4:
        ap.error("--cells %d is too large for a leaf space of %d" % (args.cells, space))

    os.makedirs(args.out, exist_ok=True)
    for name in DIMENSIONS:
        write_member_file(os.path.join(args.out, FILES[name]), hierarchies[name])
    write_hierarchy_data_set(os.path.join(args.out, "hierarchy.csv"), hierarchies)

    zipf = args.zipf if args.skew == "zipf" else 0.0
    cell_rng = random.Random(args.seed * 7919 + (1 if zipf else 0))
    # The period is never skewed: every month gets its share, as in real ledgers.
    samplers = [Sampler(cell_rng, leaf_sets[n], 0.0 if n == "PERIOD" else zipf) for n in DIMENSIONS]
    sizes = [len(hierarchies[n]) for n in DIMENSIONS]
    ids = [[m.node_id for m in hierarchies[n]] for n in DIMENSIONS]
    seen = set()
    written = 0
    batch = 65536
    with open(os.path.join(args.out, "cells.csv"), "w", newline="") as f:
        f.write(",".join(DIMENSIONS) + ",VALUE\n")
        lo, hi = -100_000 * VALUE_SCALE, 1_000_000 * VALUE_SCALE - 1
        while written < args.cells:
            cols = [s.draw(batch) for s in samplers]
            lines = []
            for a, p, o, d, c in zip(*cols):
                code = (((a * sizes[1] + p) * sizes[2] + o) * sizes[3] + d) * sizes[4] + c
                if code in seen:
                    continue
                seen.add(code)
                k = cell_rng.randint(lo, hi)
                lines.append("%s,%s,%s,%s,%s,%s\n" % (ids[0][a], ids[1][p], ids[2][o], ids[3][d], ids[4][c],
                                                       format_value(k)))
                written += 1
                if written == args.cells:
                    break
            f.writelines(lines)

    meta = {
        "generator": "consolidation", "seed": args.seed, "cells": args.cells, "skew": args.skew,
        "zipf": zipf, "flat_total": not args.no_flat_total, "value_scale": VALUE_SCALE,
        "dimensions": [{"name": n, "file": FILES[n], "type": TYPE_LETTERS[n],
                        "members": len(hierarchies[n]), "leaves": len(leaf_sets[n]),
                        "levels": 1 + max(m.level for m in hierarchies[n])} for n in DIMENSIONS],
    }
    with open(os.path.join(args.out, "meta.json"), "w") as f:
        json.dump(meta, f, indent=1)
    for d in meta["dimensions"]:
        print("%-9s %5d members %5d leaves %d levels" % (d["name"], d["members"], d["leaves"], d["levels"]),
              file=sys.stderr)
    print("cells     %d (%s)" % (args.cells, args.skew), file=sys.stderr)


if __name__ == "__main__":
    main()
