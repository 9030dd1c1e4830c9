#!/usr/bin/python3
"""Writes statistics_reference.csv: the statistics of every cell of statistics_rows.csv, computed
from the raw observations with two-pass sums and SciPy's t distribution.

Run once (apt-get install python3-scipy) and commit the output. Four analysis variables summarise
the one column X; each keeps some base statistics (mask of NMISS 1, N 2, SUMWGT 4, SUM 8, MIN 16,
MAX 32, USS 64, UWSUM 128) and may be weighted by W:

  XALL   unweighted, everything but SUMWGT
  XW     weighted, everything
  XNS    unweighted, N and SUM only
  XWNOSW weighted, everything but SUMWGT (so no mean can be formed)

A statistic is shown only when the variable's kept statistics allow it and the data define it;
otherwise the line holds "." there. PCTN and PCTSUM compare a cell (A, B) with all observations of
its A. Each line: A,B,variable, then the 21 statistics in table order.
"""
import csv
import math
import os

from scipy import optimize, stats

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = ["NMISS", "N", "SUMWGT", "SUM", "MIN", "MAX", "USS", "UWSUM", "RANGE", "AVG", "CSS", "VAR", "STD",
         "STDERR", "CV", "T", "PRT", "LCLM", "UCLM", "PCTSUM", "PCTN"]
VARIABLES = [("XALL", 0xFB, False), ("XW", 0xFF, True), ("XNS", 0x0A, False), ("XWNOSW", 0xFB, True)]


def read_rows():
    with open(os.path.join(HERE, "statistics_rows.csv")) as f:
        lines = [line for line in f if not line.startswith("#")]
    rows = []
    for r in csv.DictReader(lines):
        number = lambda s: float(s) if s != "" else None
        rows.append((int(r["A"]), int(r["B"]), number(r["X"]), number(r["W"])))
    return rows


def quantile_975(df):
    # Solved on the survival function, which SciPy evaluates to full precision.
    return optimize.brentq(lambda t: stats.t.sf(t, df) - 0.025, 0, 1000, xtol=1e-300, rtol=8.9e-16,
                           maxiter=500)


def usable(observations, weighted):
    """The (x, w) pairs that count, and the number that do not."""
    kept, missing = [], 0
    for x, w in observations:
        w = (0.0 if w is None else w) if weighted else 1.0
        if x is None or w <= 0:
            missing += 1
        else:
            kept.append((x, w))
    return kept, missing


def statistics(observations, total_observations, mask, weighted):
    kept, missing = usable(observations, weighted)
    total_kept, _ = usable(total_observations, weighted)
    has = lambda bits: mask & bits == bits
    n = len(kept)
    sumwgt = sum(w for _, w in kept)
    s = {}
    if has(1): s["NMISS"] = missing
    if has(2): s["N"] = n
    if has(4): s["SUMWGT"] = sumwgt
    if n > 0:
        xs = [x for x, _ in kept]
        if has(8): s["SUM"] = math.fsum(w * x for x, w in kept)
        if has(16): s["MIN"] = min(xs)
        if has(32): s["MAX"] = max(xs)
        if has(64): s["USS"] = math.fsum(w * x * x for x, w in kept)
        if has(128): s["UWSUM"] = math.fsum(xs)
        if has(16 | 32): s["RANGE"] = max(xs) - min(xs)
        mean_possible = has(8) and (has(4) if weighted else has(2))
        if mean_possible:
            mean = math.fsum(w * x for x, w in kept) / sumwgt
            s["AVG"] = mean
            if has(64):
                css = math.fsum(w * (x - mean) ** 2 for x, w in kept)
                s["CSS"] = css
                if has(2) and n >= 2:
                    var = css / (n - 1)
                    std = math.sqrt(var)
                    stderr = math.sqrt(var / sumwgt)
                    s["VAR"], s["STD"], s["STDERR"] = var, std, stderr
                    if mean != 0: s["CV"] = 100 * std / mean
                    if std != 0:
                        t = mean / stderr
                        s["T"] = t
                        s["PRT"] = max(2 * stats.t.sf(abs(t), n - 1), 0.0001)
                    q = quantile_975(n - 1)
                    s["LCLM"], s["UCLM"] = mean - stderr * q, mean + stderr * q
    total_n = len(total_kept)
    if has(8) and n > 0 and total_n > 0:
        total_sum = math.fsum(w * x for x, w in total_kept)
        if total_sum != 0: s["PCTSUM"] = 100 * math.fsum(w * x for x, w in kept) / total_sum
    if has(2) and total_n > 0: s["PCTN"] = 100 * n / total_n
    return s


def main():
    rows = read_rows()
    cells = sorted({(a, b) for a, b, _, _ in rows})
    out = os.path.join(HERE, "statistics_reference.csv")
    with open(out, "w") as f:
        f.write("# Written by make_statistics_reference.py; do not edit.\n")
        f.write("A,B,VARIABLE," + ",".join(NAMES) + "\n")
        for a, b in cells:
            observations = [(x, w) for ra, rb, x, w in rows if (ra, rb) == (a, b)]
            total = [(x, w) for ra, _, x, w in rows if ra == a]
            for name, mask, weighted in VARIABLES:
                s = statistics(observations, total, mask, weighted)
                values = ["%.17g" % s[k] if k in s else "." for k in NAMES]
                f.write("%d,%d,%s,%s\n" % (a, b, name, ",".join(values)))


if __name__ == "__main__":
    main()
