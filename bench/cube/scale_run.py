#!/usr/bin/env python3
"""ZELL scale benchmark: a class A of N values ("V0000001" ...) crossed with a class B of 2 ("p", "q"),
one row per combination with an analysis variable X. Ours: _SUMMARY_ZELL_ (N and SUM of X), then
_MAKE_TABLE_ of A by B and _WRITE_ of it to a data set (voq-zell-scale-ours, the three steps timed, the
import of the rows not). DuckDB (one thread and all cores): GROUP BY CUBE (a, b) with count and sum of
x, then COPY TO a CSV, the loading of the rows not timed. Rounds are interleaved per size; each size's
table, then the time per class value of every size against the smallest.

Called by ./scale (which installs the peers first). The cells are checked by their number: ours
writes (N + 1) x 3 x 2 observations (every A value and the total, by p, q and the total, N and SUM),
DuckDB's cube has (N + 1) x 3 rows.
"""
import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import harness  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("VOQ_BENCH_BUILD", os.path.join(REPO, "build"))
PEERS = ("duckdb1", "duckdbN")


def write_rows(path, n):
    """The rows our tool writes for itself: the same file, byte for byte."""
    with open(path, "w") as f:
        f.write("A,B,X\n")
        for i in range(n):
            for b in range(2):
                f.write("V%07d,%s,%d.%d\n" % (i + 1, "pq"[b], (i * 7919) % 1000, b))


def one_size(args, n, peers):
    data = os.path.join(args.out, "data-%d" % n)
    rows_csv = os.path.join(data, "rows.csv")
    if not os.path.exists(rows_csv):
        os.makedirs(data, exist_ok=True)
        harness.log("generating %s" % rows_csv)
        write_rows(rows_csv + ".part", n)
        os.rename(rows_csv + ".part", rows_csv)
    result_dir = os.path.join(args.out, "result-%s-%d" % (time.strftime("%Y%m%d-%H%M%S"), n))
    os.makedirs(result_dir)
    duck_csv = os.path.join(result_dir, "duckdb.csv")
    files = {
        "load.sql": "CREATE TABLE r AS SELECT * FROM read_csv('%s', header = true, columns = "
                    "{'A': 'VARCHAR', 'B': 'VARCHAR', 'X': 'DOUBLE'});\n" % rows_csv,
        "q.sql": "COPY (SELECT a, b, count(x) AS n, sum(x) AS s FROM r GROUP BY CUBE (a, b)) TO '%s' "
                 "(HEADER, DELIMITER ',');\n" % duck_csv,
        "check.sql": "SELECT 0, 0;\n",  # the written file is counted afterwards, untimed
        "drop.sql": "SELECT 1;\n",
    }
    sql = {}
    for name, text in files.items():
        sql[name] = os.path.join(result_dir, name)
        with open(sql[name], "w") as f:
            f.write(text)
    runners = []
    for key, threads in (("duckdb1", 1), ("duckdbN", args.threads)):
        if key in peers:
            runners.append(harness.DuckRunner(key, threads, [sql["load.sql"]], sql["q.sql"], sql["check.sql"],
                                              sql["drop.sql"]))
    work = tempfile.mkdtemp(prefix="voq-zell-scale-", dir=args.out)
    ours_csv = os.path.join(result_dir, "ours.csv")
    # Each run in a folder of its own: the written data sets of a previous run would be in the way.
    command = 'w=$(mktemp -d {work}/run.XXXXXX) && %s %d "$w" {out}; s=$?; rm -rf "$w"; exit $s' % (args.ours, n)
    runners.append(harness.OursRunner("ours", "ours (_SUMMARY_ZELL_, _MAKE_TABLE_, _WRITE_)", command,
                                      {"BENCH_DATA": data, "BENCH_WORK": work}, ours_csv))
    rows = harness.interleave(runners, args.runs)
    for row in rows:
        if row["verdict"] == "FAILED":
            row["cells"], row["checksum"] = None, "-"
            continue
        if row["key"] == "ours":
            written = sum(1 for _ in open(ours_csv)) - 1
            row["cells"], row["checksum"] = written, "-"
            row["verdict"] = "AGREE" if written == (n + 1) * 3 * 2 else "DIFFER"
            steps = {}
            for out in row["outputs"]:
                for line in out.splitlines():
                    key, _, value = line.partition("=")
                    if key.endswith("_CPU_SECONDS") or not key.endswith("_SECONDS") or key.startswith("BENCH"):
                        continue
                    steps.setdefault(key[:-len("_SECONDS")], []).append(float(value))
            row["steps"] = {k: harness.median(v) for k, v in steps.items()}
        else:
            cells = sum(1 for _ in open(duck_csv)) - 1 if os.path.exists(duck_csv) else -1
            row["cells"], row["checksum"] = cells, "-"
            row["verdict"] = "AGREE" if cells == (n + 1) * 3 else "DIFFER"
    table = harness.format_table(rows, "duckdb1", "DuckDB 1 thread")
    title = "ZELL _SUMMARY_ZELL_, _MAKE_TABLE_ and _WRITE_ of %d class values by 2 against GROUP BY CUBE and " \
            "COPY TO in DuckDB" % n
    report = harness.ratio_lines(rows, "ours", ["duckdb1", "duckdbN"])
    ours = next((r for r in rows if r["key"] == "ours" and r["verdict"] != "FAILED"), None)
    if ours is not None and ours.get("steps"):
        total = sum(ours["steps"].values())
        report.append("our steps (median wall seconds, share): " + ", ".join(
            "%s %.3f s (%.0f%%)" % (k, v, 100 * v / total) for k, v in ours["steps"].items()))
    harness.write_results(result_dir, title, table, report, {"values": n}, rows)
    return rows


def main():
    ap = argparse.ArgumentParser(description="ZELL table steps at growing class values against DuckDB.")
    ap.add_argument("--values", default="10000,100000,1000000", help="comma list of class value counts")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--peers", default=",".join(PEERS), help="comma list of: " + ", ".join(PEERS))
    ap.add_argument("--ours", default=os.path.relpath(os.path.join(BUILD, "bin", "voq-zell-scale-ours"), REPO),
                    help="our command; the size, {work} and {out} are appended")
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--out", default=os.path.join(HERE, "..", "out", "zell-scale"))
    args = ap.parse_args()
    peers = [p for p in args.peers.split(",") if p]
    os.makedirs(args.out, exist_ok=True)
    args.out = os.path.abspath(args.out)
    sizes = [int(v) for v in args.values.split(",") if v]
    per_value = []
    failed = False
    for n in sizes:
        rows = one_size(args, n, peers)
        failed = failed or any(r["verdict"] in ("DIFFER", "FAILED") for r in rows)
        ours = next((r for r in rows if r["key"] == "ours" and r["times"]), None)
        if ours is not None:
            per_value.append((n, harness.median(ours["times"]) / n, harness.median(ours["cpu"]) / n))
    if per_value:
        n0, wall0, cpu0 = per_value[0]
        print("\nour time per class value (median), against %d values:" % n0)
        for n, wall, cpu in per_value:
            print("  %9d values: %.3f us wall (%.2f x), %.3f us CPU (%.2f x)" % (
                n, 1e6 * wall, wall / wall0, 1e6 * cpu, cpu / cpu0))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
