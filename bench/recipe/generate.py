#!/usr/bin/env python3
"""Deterministic generator of the ledger recipe benchmark's files.

Writes into OUT:
  postings.csv   ACCOUNT,ORG,PERIOD,CURRENCY,AMOUNT   one posting per line, several per cell
  hierarchy.csv  the account and organisation hierarchies (with signs), the periods and currencies
                 flat, in the form the Consolidation Object reads
  accounts.csv, orgs.csv   ANCESTOR,LEAF,SIGN: one row per member and leaf below it (itself
                 included), SIGN the product of the signs on the path; the roll-up's closure tables
  meta.json      parameters and counts

ACCOUNT: 4 groups of 5 totals of 10 accounts (200 leaves, 225 members with the top NET); ORG: 3
regions of 4 countries of 5 companies (60 leaves, 76 members with GROUP); 12 months; 3 currencies.
AMOUNT has two decimals. The same seed and options always give the same files.
"""
import argparse
import json
import os
import random


def tree(top, shape, prefix):
    """(label depth, id, sign, parent) top-down: `top` at depth 0, then `shape` children per level."""
    nodes = [(0, top, 1, None)]
    level = [top]
    for depth, width in enumerate(shape, start=1):
        nxt = []
        for parent in level:
            for i in range(width):
                node = "%s%d%s%02d" % (prefix, depth, parent[-4:] if depth > 1 else "", i + 1)
                nxt.append((parent, node))
        level = [n for _, n in nxt]
        nodes.extend((depth, n, None, p) for p, n in nxt)
    return nodes


def hierarchy(top, shape, prefix, rng):
    """The members in hierarchy order (a parent before its children), each with a sign: a few
    children of each parent count negatively."""
    flat = tree(top, shape, prefix)
    children = {}
    for depth, node, _, parent in flat:
        children.setdefault(parent, []).append((depth, node))
    signs = {top: 1}
    for depth, node, _, parent in flat[1:]:
        signs[node] = -1 if rng.random() < 0.15 else 1
    ordered = []

    def walk(node, depth):
        ordered.append((depth, node, signs[node]))
        for d, child in children.get(node, []):
            walk(child, d)

    walk(top, 0)
    parents = {node: parent for _, node, _, parent in flat}
    return ordered, parents, signs


def closure(ordered, parents, signs):
    """(ancestor, leaf, sign) for every member and every leaf at or below it."""
    leaves = [n for d, n, s in ordered if not any(parents.get(c) == n for _, c, _ in ordered)]
    rows = []
    for leaf in leaves:
        node, sign = leaf, 1
        while node is not None:
            rows.append((node, leaf, sign))
            sign *= signs[node]
            node = parents[node]
    return leaves, rows


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--postings", type=int, default=1_000_000)
    ap.add_argument("--seed", type=int, default=20261217)
    args = ap.parse_args(argv)
    rng = random.Random(args.seed)
    accounts, account_parent, account_sign = hierarchy("NET", (4, 5, 10), "A", rng)
    orgs, org_parent, org_sign = hierarchy("GROUP", (3, 4, 5), "O", rng)
    periods = ["2025-%02d" % m for m in range(1, 13)]
    currencies = ["EUR", "USD", "GBP"]
    os.makedirs(args.out, exist_ok=True)

    account_leaves, account_closure = closure(accounts, account_parent, account_sign)
    org_leaves, org_closure = closure(orgs, org_parent, org_sign)
    for name, rows in (("accounts.csv", account_closure), ("orgs.csv", org_closure)):
        with open(os.path.join(args.out, name), "w") as f:
            f.write("ANCESTOR,LEAF,SIGN\n")
            f.writelines("%s,%s,%d\n" % r for r in rows)

    level = ("BLACK   WHITE   GRAY    SOLID THIN ,,,,\n", "Sans 10,,,,\n")
    with open(os.path.join(args.out, "hierarchy.csv"), "w") as f:
        f.write("DESCR,NODE_ID,SIGN,TYPE,ACCTTYPE\n")
        for dim, kind, members in (("ACCOUNT", "A", accounts), ("ORG", "O", orgs)):
            f.write(",%s,%d,%s,\n" % (dim, len(members), kind))
            for depth, node, sign in members:
                f.write("%sMember %s,%s,%d,,%s\n" % ("." * depth, node, node, sign, "R" if kind == "A" else ""))
            f.write(",,1,,\n" + "".join(level))
        for dim, kind, members in (("PERIOD", "P", periods), ("CURRENCY", "X", currencies)):
            f.write(",%s,%d,%s,\n" % (dim, len(members), kind))
            for m in members:
                f.write("Member %s,%s,1,,\n" % (m, m))
            f.write(",,1,,\n" + "".join(level))

    with open(os.path.join(args.out, "postings.csv"), "w") as f:
        f.write("ACCOUNT,ORG,PERIOD,CURRENCY,AMOUNT\n")
        lines = []
        for _ in range(args.postings):
            lines.append("%s,%s,%s,%s,%.2f\n" % (
                account_leaves[int(rng.random() * len(account_leaves))], org_leaves[int(rng.random() * len(org_leaves))],
                periods[int(rng.random() * 12)], currencies[int(rng.random() * 3)],
                rng.randint(-1_000_000, 10_000_000) / 100))
            if len(lines) == 65536:
                f.writelines(lines)
                lines = []
        f.writelines(lines)
    meta = {"generator": "recipe", "seed": args.seed, "postings": args.postings,
            "members": {"ACCOUNT": len(accounts), "ORG": len(orgs), "PERIOD": 12, "CURRENCY": 3},
            "leaves": {"ACCOUNT": len(account_leaves), "ORG": len(org_leaves)}}
    with open(os.path.join(args.out, "meta.json"), "w") as f:
        json.dump(meta, f, indent=1)


if __name__ == "__main__":
    main()
