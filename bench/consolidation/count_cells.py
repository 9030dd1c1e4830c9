#!/usr/bin/env python3
"""Counts the consolidated cells of a generated data set from its member files alone, and sorts them
into the cells the SQL peers make and the cells that only ignored edges reach.

  count_cells.py --data DATA [--result FILE ...] [--chunk-keys N]

A consolidated cell is a combination of ancestors (each member counting as its own ancestor) of one
leaf cell's members, the period ancestors taken through the table of the consolidated account's class
(flows through every parent, opening balances from first children, closing balances from last ones),
the flat dimension's total included. A path that steps from a member whose SIGN is 999 (ignored)
contributes with weight 0. The peers' SQL drops those paths, so it makes a cell only where some leaf
reaches it by a path without an ignored edge; our engine makes the cell as well when every path to it
passes an ignored edge, and it then holds exactly 0. This script counts both sets by enumerating the
ancestor combinations of every leaf cell, without running a consolidation.

With --result (a result file of the benchmark: sorted or not, ours or a peer's export), every cell of
the file is placed in one of the sets and its value classified: a correct file of ours holds every
counted cell, those reached only through ignored edges with exactly 0; a peer's holds the peer cells.
Needs NumPy (Debian python3-numpy). The keys are made a few accounts at a time (--chunk-keys, 40
million by default; one account's keys always together): one core, peak memory 2.1 GB and 4.5 minutes
at 1,000,000 leaves, 4.8 GB and 15 minutes at 3,500,000 on a loaded machine.
"""
import argparse
import csv
import json
import os
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("count_cells.py needs NumPy (Debian: apt-get install python3-numpy, then run it with "
             "/usr/bin/python3)")

OPEN_LETTERS = "objkmnpt"
CLOSE_LETTERS = "cduvwxyz"
CLASSES = ("flow", "open", "close")


class Dimension:
    def __init__(self, path):
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
        self.ids = [r["NODE_ID"] for r in rows]
        self.number = {node_id: i for i, node_id in enumerate(self.ids)}
        self.parent = [self.number[r["PARENT"]] if r["PARENT"] else -1 for r in rows]
        self.ignored = [r["SIGN"] == "999" for r in rows]
        self.klass = [1 if r["TYPE"].lower() in OPEN_LETTERS and r["TYPE"] else
                      2 if r["TYPE"].lower() in CLOSE_LETTERS and r["TYPE"] else 0 for r in rows]
        n = len(rows)
        first, last = {}, {}
        for m, p in enumerate(self.parent):
            if p >= 0:
                first.setdefault(p, m)
                last[p] = m
        self.climb = {
            "flow": self.parent,
            "open": [p if p >= 0 and first[p] == m else -1 for m, p in enumerate(self.parent)],
            "close": [p if p >= 0 and last[p] == m else -1 for m, p in enumerate(self.parent)],
        }
        self.size = n
        self.bits = max(1, (n - 1).bit_length())

    def ancestors(self, table="flow"):
        """(member x depth) arrays of ancestors (self first, -1 past the root) and of whether the path
        up to each one is free of ignored edges."""
        up = self.climb[table]
        chains = []
        for m in range(self.size):
            chain, clean, k = [(m, True)], True, m
            while up[k] >= 0:
                clean = clean and not self.ignored[k]
                k = up[k]
                chain.append((k, clean))
            chains.append(chain)
        depth = max(len(c) for c in chains)
        anc = np.full((self.size, depth), -1, dtype=np.int64)
        clean = np.zeros((self.size, depth), dtype=bool)
        for m, chain in enumerate(chains):
            for j, (a, ok) in enumerate(chain):
                anc[m, j], clean[m, j] = a, ok
        return anc, clean


def read_leaves(data, dims, names):
    cols = [[] for _ in names]
    missing = 0
    with open(os.path.join(data, "cells.csv"), newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        where = [header.index(n) for n in names]
        value = header.index("VALUE")
        for row in reader:
            for i, c in enumerate(where):
                cols[i].append(dims[i].number[row[c]])
            if not row[value].strip():
                missing += 1
    return [np.array(c, dtype=np.int64) for c in cols], missing


class Counter:
    def __init__(self, data, chunk_keys, keep):
        with open(os.path.join(data, "meta.json")) as f:
            meta = json.load(f)
        self.names = [d["name"] for d in meta["dimensions"]]
        if self.names[:2] != ["ACCOUNT", "PERIOD"]:
            sys.exit("expected ACCOUNT and PERIOD first, found %s" % ",".join(self.names))
        self.dims = [Dimension(os.path.join(data, d["file"])) for d in meta["dimensions"]]
        self.leaves, self.missing = read_leaves(data, self.dims, self.names)
        self.shifts = []
        shift = 0
        for d in reversed(self.dims):
            self.shifts.insert(0, shift)
            shift += d.bits
        if shift > 62:
            sys.exit("keys of %d bits do not fit a 64-bit number" % shift)
        self.chunk_keys, self.keep = chunk_keys, keep
        self.kept_all, self.kept_peer = [], []

    def count(self):
        account, period = self.dims[0], self.dims[1]
        a_anc, a_clean = account.ancestors()
        p_tables = [period.ancestors(t) for t in CLASSES]
        others = [d.ancestors() for d in self.dims[2:]]
        # Every (leaf cell, consolidated account) pair, grouped by the consolidated account so that
        # chunks of pairs make disjoint sets of keys.
        leaf_a = self.leaves[0]
        pair_leaf, pair_acc, pair_clean = [], [], []
        for j in range(a_anc.shape[1]):
            acc = a_anc[leaf_a, j]
            ok = acc >= 0
            pair_leaf.append(np.nonzero(ok)[0])
            pair_acc.append(acc[ok])
            pair_clean.append(a_clean[leaf_a, j][ok])
        pair_leaf, pair_acc, pair_clean = (np.concatenate(x) for x in (pair_leaf, pair_acc, pair_clean))
        order = np.argsort(pair_acc, kind="stable")
        pair_leaf, pair_acc, pair_clean = pair_leaf[order], pair_acc[order], pair_clean[order]
        fan = p_tables[0][0].shape[1]
        for anc, _ in others:
            fan *= anc.shape[1]
        per_chunk = max(1, self.chunk_keys // fan)
        bounds = np.searchsorted(pair_acc, np.arange(account.size + 1))
        total = peer = 0
        start = 0
        while start < len(pair_acc):
            stop = min(len(pair_acc), start + per_chunk)
            stop = max(stop, bounds[pair_acc[stop - 1] + 1])  # never split one account's pairs
            t, p = self.count_chunk(pair_leaf[start:stop], pair_acc[start:stop], pair_clean[start:stop],
                                    p_tables, others)
            total += t
            peer += p
            start = stop
        return total, peer

    def count_chunk(self, leaf, acc, clean, p_tables, others):
        klass = np.array(self.dims[0].klass, dtype=np.int64)[acc]
        # The period through the table of the consolidated account's class.
        p_leaf = self.leaves[1][leaf]
        depth = p_tables[0][0].shape[1]
        p_anc = np.full((len(leaf), depth), -1, dtype=np.int64)
        p_ok = np.zeros((len(leaf), depth), dtype=bool)
        for c, (anc, ok) in enumerate(p_tables):
            rows = klass == c
            p_anc[rows], p_ok[rows] = anc[p_leaf[rows]], ok[p_leaf[rows]]
        parts = [(p_anc, p_ok)]
        for i, (anc, ok) in enumerate(others):
            m = self.leaves[2 + i][leaf]
            parts.append((anc[m], ok[m]))
        # Cross the ancestor columns dimension by dimension; a column past a root (-1) is dropped.
        n = len(leaf)
        key, ok, alive = (acc << self.shifts[0])[:, None], clean[:, None], np.ones((n, 1), dtype=bool)
        for i, (anc, c) in enumerate(parts):
            key = (key[:, :, None] | (anc << self.shifts[1 + i])[:, None, :]).reshape(n, -1)
            ok = (ok[:, :, None] & c[:, None, :]).reshape(n, -1)
            alive = (alive[:, :, None] & (anc >= 0)[:, None, :]).reshape(n, -1)
        flat_key, flat_ok = key[alive], ok[alive]
        all_keys = np.unique(flat_key)
        peer_keys = np.unique(flat_key[flat_ok])
        if self.keep:
            self.kept_all.append(all_keys)
            self.kept_peer.append(peer_keys)
        return len(all_keys), len(peer_keys)

    def pack(self, row):
        key = 0
        for i, d in enumerate(self.dims):
            key |= d.number[row[i]] << self.shifts[i]
        return key


def classify(counter, path):
    """Places every cell of a result file in the counted sets and classifies its value."""
    all_keys = np.concatenate(counter.kept_all)
    peer_keys = np.concatenate(counter.kept_peer)
    all_keys.sort()
    peer_keys.sort()
    keys, zero = [], []
    unknown = 0
    with open(path, newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        if header[:len(counter.names)] != counter.names:
            sys.exit("%s: header %s, expected %s" % (path, ",".join(header), ",".join(counter.names)))
        for row in reader:
            try:
                keys.append(counter.pack(row))
            except KeyError:
                unknown += 1
                continue
            zero.append(float(row[-1]) == 0.0 if row[-1].strip() else False)
    keys = np.array(keys, dtype=np.int64)
    zero = np.array(zero, dtype=bool)
    in_peer = np.isin(keys, peer_keys, assume_unique=False)
    in_all = np.isin(keys, all_keys, assume_unique=False)
    only_ignored = in_all & ~in_peer
    dup = len(keys) - len(np.unique(keys))
    found = np.unique(keys[in_all])
    print("%s: %d cells" % (path, len(keys)))
    print("  peer cells                      %12d (of %d; zero %d)" % (
        int(in_peer.sum()), len(peer_keys), int((in_peer & zero).sum())))
    print("  reached only through ignored edges %9d (of %d; exactly 0: %d, not 0: %d)" % (
        int(only_ignored.sum()), len(all_keys) - len(peer_keys), int((only_ignored & zero).sum()),
        int((only_ignored & ~zero).sum())))
    print("  cells no leaf reaches           %12d" % (int((~in_all).sum()) + unknown))
    print("  counted cells missing from the file %8d" % (len(all_keys) - len(found)))
    print("  duplicate keys                  %12d" % dup)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", required=True, help="a consolidation data folder (generate.py)")
    ap.add_argument("--result", action="append", default=[], help="a result file to classify")
    ap.add_argument("--chunk-keys", type=int, default=40_000_000)
    args = ap.parse_args()
    counter = Counter(args.data, args.chunk_keys, keep=bool(args.result))
    if counter.missing:
        print("leaf cells with a missing value: %d" % counter.missing)
    total, peer = counter.count()
    print("leaf cells %d" % len(counter.leaves[0]))
    print("consolidated cells %d: made by the peers %d, reached only through ignored edges %d" % (
        total, peer, total - peer))
    for path in args.result:
        classify(counter, path)


if __name__ == "__main__":
    main()
