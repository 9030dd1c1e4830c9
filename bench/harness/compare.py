#!/usr/bin/env python3
"""Compares two result files cell by cell.

A result file is a CSV with a header line: key columns, then the value in the last column, one row per
cell, sorted by the key columns in byte order (LC_ALL=C, column by column). Both files must have the
same header. Values agree when |a - b| <= rtol * max(|a|, |b|) (rtol 1e-12 by default). A cell present
in one file only agrees when its value is exactly 0 (a consolidation may or may not keep cells that
received nothing but zero-weighted contributions); such cells are counted apart.

With --levels DATA (a consolidation data folder with meta.json), the cells of each file are also
counted per level of each dimension (zero cells present in one file only are left out of the counts).

  compare.py A.csv B.csv [--rtol 1e-12] [--sort] [--levels DATA] [--show 10]
Exit status 0 when the files agree, 1 when they differ, 2 on bad input.
"""
import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile


class BadInput(Exception):
    pass


def read_rows(path):
    """Yields (key tuple, value, line number). Keys are stripped of surrounding blanks."""
    with open(path, newline="") as f:
        header = f.readline().rstrip("\r\n")
        yield tuple(h.strip().strip('"') for h in header.split(",")), None, 1
        number = 1
        for line in f:
            number += 1
            line = line.rstrip("\r\n")
            if not line:
                continue
            fields = next(csv.reader([line])) if '"' in line else line.split(",")
            try:
                value = float(fields[-1]) if fields[-1].strip() else 0.0
            except ValueError:
                raise BadInput("%s:%d: value %r is not a number" % (path, number, fields[-1]))
            yield tuple(x.strip() for x in fields[:-1]), value, number


def sorted_copy(path, workdir):
    """Sorts a result file by its key columns in byte order, header kept first."""
    with open(path, newline="") as f:
        header = f.readline()
        ncols = header.count(",") + 1
    target = os.path.join(workdir, os.path.basename(path) + ".sorted")
    keys = []
    for i in range(1, ncols):
        keys += ["-k", "%d,%d" % (i, i)]
    env = dict(os.environ, LC_ALL="C")
    with open(target, "w") as out:
        out.write(header)
        out.flush()
        tail = subprocess.Popen(["tail", "-n", "+2", path], stdout=subprocess.PIPE)
        subprocess.run(["sort", "-t", ",", "-S", "25%", "-T", workdir] + keys, stdin=tail.stdout, stdout=out,
                       env=env, check=True)
        tail.wait()
    return target


class LevelCounter:
    def __init__(self, data_dir, header):
        with open(os.path.join(data_dir, "meta.json")) as f:
            meta = json.load(f)
        self.maps = []
        self.names = []
        for dim in meta["dimensions"]:
            if dim["name"] not in header:
                continue
            levels = {}
            with open(os.path.join(data_dir, dim["file"]), newline="") as f:
                for row in csv.DictReader(f):
                    levels[row["NODE_ID"]] = int(row["LEVEL"])
            self.maps.append((header.index(dim["name"]), levels))
            self.names.append(dim["name"])
        self.counts = [dict() for _ in self.maps]

    def add(self, key):
        for (col, levels), counts in zip(self.maps, self.counts):
            level = levels.get(key[col], -1)
            counts[level] = counts.get(level, 0) + 1


def compare(path_a, path_b, rtol, levels_dir=None, show=10, out=sys.stdout):
    rows_a, rows_b = read_rows(path_a), read_rows(path_b)
    head_a, head_b = next(rows_a)[0], next(rows_b)[0]
    if head_a != head_b:
        raise BadInput("headers differ: %s / %s" % (",".join(head_a), ",".join(head_b)))
    counters = [LevelCounter(levels_dir, list(head_a)), LevelCounter(levels_dir, list(head_a))] \
        if levels_dir else None
    stats = {"cells_a": 0, "cells_b": 0, "matched": 0, "differ": 0, "only_a": 0, "only_b": 0,
             "zero_only_a": 0, "zero_only_b": 0, "max_rel": 0.0}
    shown = []
    sum_a = sum_b = 0.0

    def advance(rows, path, last, side):
        for key, value, number in rows:
            if last is not None and key <= last:
                raise BadInput("%s:%d: not sorted by its key columns in byte order (use --sort)%s" % (
                    path, number, " or duplicate key" if key == last else ""))
            stats["cells_" + side] += 1
            return key, value
        return None, None

    ka, va = advance(rows_a, path_a, None, "a")
    kb, vb = advance(rows_b, path_b, None, "b")
    while ka is not None or kb is not None:
        if kb is None or (ka is not None and ka < kb):
            sum_a += va
            if va == 0.0:
                stats["zero_only_a"] += 1
            else:
                stats["only_a"] += 1
                if counters:
                    counters[0].add(ka)
                if len(shown) < show:
                    shown.append("only in A: %s = %r" % (",".join(ka), va))
            ka, va = advance(rows_a, path_a, ka, "a")
        elif ka is None or kb < ka:
            sum_b += vb
            if vb == 0.0:
                stats["zero_only_b"] += 1
            else:
                stats["only_b"] += 1
                if counters:
                    counters[1].add(kb)
                if len(shown) < show:
                    shown.append("only in B: %s = %r" % (",".join(kb), vb))
            kb, vb = advance(rows_b, path_b, kb, "b")
        else:
            sum_a += va
            sum_b += vb
            if counters:
                counters[0].add(ka)
                counters[1].add(kb)
            scale = max(abs(va), abs(vb))
            diff = abs(va - vb)
            if diff > rtol * scale:
                stats["differ"] += 1
                if len(shown) < show:
                    shown.append("differ: %s A=%r B=%r" % (",".join(ka), va, vb))
            else:
                stats["matched"] += 1
            if scale > 0:
                stats["max_rel"] = max(stats["max_rel"], diff / scale)
            ka, va = advance(rows_a, path_a, ka, "a")
            kb, vb = advance(rows_b, path_b, kb, "b")
    stats["sum_a"], stats["sum_b"] = sum_a, sum_b
    stats["agree"] = stats["differ"] == 0 and stats["only_a"] == 0 and stats["only_b"] == 0

    print("A: %s  %d cells, sum %r" % (path_a, stats["cells_a"], sum_a), file=out)
    print("B: %s  %d cells, sum %r" % (path_b, stats["cells_b"], sum_b), file=out)
    print("matched %d, differ %d, only in A %d, only in B %d, zero cells only in A %d / only in B %d, "
          "largest relative difference %.3g" % (stats["matched"], stats["differ"], stats["only_a"],
                                               stats["only_b"], stats["zero_only_a"], stats["zero_only_b"],
                                               stats["max_rel"]), file=out)
    for line in shown:
        print("  " + line, file=out)
    if counters:
        print("cells per level (A / B):", file=out)
        for i, name in enumerate(counters[0].names):
            ca, cb = counters[0].counts[i], counters[1].counts[i]
            parts = ["L%d %d/%d" % (lv, ca.get(lv, 0), cb.get(lv, 0)) for lv in sorted(set(ca) | set(cb))]
            print("  %-9s %s" % (name, "  ".join(parts)), file=out)
        stats["levels"] = {name: {"a": counters[0].counts[i], "b": counters[1].counts[i]}
                           for i, name in enumerate(counters[0].names)}
    print("AGREE" if stats["agree"] else "DIFFER", file=out)
    return stats


def main(argv=None):
    ap = argparse.ArgumentParser(description="Compares two result files cell by cell.")
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("--rtol", type=float, default=1e-12)
    ap.add_argument("--sort", action="store_true", help="sort both files first (LC_ALL=C sort)")
    ap.add_argument("--levels", metavar="DATA", help="count cells per level with this data folder")
    ap.add_argument("--show", type=int, default=10, help="differences to print")
    args = ap.parse_args(argv)
    try:
        with tempfile.TemporaryDirectory(prefix="voq-compare-") as work:
            a, b = args.a, args.b
            if args.sort:
                a, b = sorted_copy(a, work), sorted_copy(b, work)
            stats = compare(a, b, args.rtol, args.levels, args.show)
    except (BadInput, OSError, StopIteration) as e:
        print("compare: %s" % (e or "empty file"), file=sys.stderr)
        return 2
    return 0 if stats["agree"] else 1


if __name__ == "__main__":
    sys.exit(main())
