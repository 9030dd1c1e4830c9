#!/usr/bin/env python3
"""Summary database benchmark: _SUMMARY_ZELL_ of 1,000,000 rows with 4 class variables and 2 analysis
variables against GROUP BY CUBE with count, sum, mean and standard deviation of both analysis
variables over the same rows in DuckDB (one thread and all cores) and PostgreSQL.

Called by ./summary (which installs the peers first). Each system's cells are checked by their number
(every grouping of the cube, the grand total included) and the sum of count(AMOUNT) over them.
"""
import argparse
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import harness  # noqa: E402
import summary_generate  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("VOQ_BENCH_BUILD", os.path.join(REPO, "build"))
PEERS = ("postgres", "duckdb1", "duckdbN")
COLUMNS = "region TEXT, product TEXT, channel TEXT, year INTEGER, amount {real}, qty {real}"
Q = ("CREATE TEMP TABLE s AS\n"
     "SELECT region, product, channel, year,\n"
     "  count(amount) AS n1, sum(amount) AS s1, avg(amount) AS m1, stddev_samp(amount) AS d1,\n"
     "  count(qty) AS n2, sum(qty) AS s2, avg(qty) AS m2, stddev_samp(qty) AS d2\n"
     "FROM sales GROUP BY CUBE (region, product, channel, year);\n")
CHECK = "SELECT count(*), sum(n1) FROM s;\n"
DROP = "DROP TABLE s;\n"


def main():
    ap = argparse.ArgumentParser(description="_SUMMARY_ZELL_ against GROUP BY CUBE.")
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--seed", type=int, default=20261229)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--peers", default=",".join(PEERS), help="comma list of: " + ", ".join(PEERS))
    ap.add_argument("--ours", default=os.path.relpath(os.path.join(BUILD, "bin", "voq-cube-summary-ours"), REPO)
                    + " {data} {out} {work}", help="our command (default: the tool of $VOQ_BENCH_BUILD, or build/)")
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--out", default=os.path.join(HERE, "..", "out", "cube-summary"))
    args = ap.parse_args()
    peers = [p for p in args.peers.split(",") if p]
    os.makedirs(args.out, exist_ok=True)
    args.out = os.path.abspath(args.out)
    data = os.path.join(args.out, "data-%d-%d" % (args.rows, args.seed))
    if not os.path.exists(os.path.join(data, "meta.json")):
        harness.log("generating %s" % data)
        summary_generate.main(["--out", data, "--rows", str(args.rows), "--seed", str(args.seed)])
    result_dir = os.path.join(args.out, "result-%s-%d" % (time.strftime("%Y%m%d-%H%M%S"), args.rows))
    os.makedirs(result_dir)
    rows_csv = os.path.join(data, "rows.csv")
    files = {
        "load_duckdb.sql": "CREATE TABLE sales AS SELECT * FROM read_csv('%s', header = true, columns = "
                           "{'REGION': 'VARCHAR', 'PRODUCT': 'VARCHAR', 'CHANNEL': 'VARCHAR', 'YEAR': 'INTEGER', "
                           "'AMOUNT': 'DOUBLE', 'QTY': 'DOUBLE'});\n" % rows_csv,
        "load_pg.sql": "CREATE TABLE sales (%s);\n\\copy sales FROM '%s' WITH (FORMAT csv, HEADER)\nANALYZE sales;\n"
                       % (COLUMNS.format(real="DOUBLE PRECISION"), rows_csv),
        "q.sql": Q, "check.sql": CHECK, "drop.sql": DROP,
    }
    sql = {}
    for name, text in files.items():
        sql[name] = os.path.join(result_dir, name)
        with open(sql[name], "w") as f:
            f.write(text)
    runners, pg, out_csv = [], None, os.path.join(result_dir, "ours.csv")
    try:
        if "postgres" in peers:
            pg = harness.PgCluster()
            pg.start()
            harness.log("PostgreSQL %s, loading" % pg.version)
            pg.psql_text(files["load_pg.sql"])
            runners.append(harness.PgRunner("postgres", pg, Q, CHECK))
        for key, threads in (("duckdb1", 1), ("duckdbN", args.threads)):
            if key in peers:
                runners.append(harness.DuckRunner(key, threads, [sql["load_duckdb.sql"]], sql["q.sql"],
                                                  sql["check.sql"], sql["drop.sql"]))
        if args.ours:
            harness.log("ours: %s" % args.ours)
            work = tempfile.mkdtemp(prefix="voq-cube-summary-", dir=args.out)
            runners.append(harness.OursRunner("ours", "ours (_SUMMARY_ZELL_)", args.ours,
                                              {"BENCH_DATA": data, "BENCH_WORK": work}, out_csv))
        rows = harness.interleave(runners, args.runs)
    finally:
        if pg:
            pg.stop()
    harness.settle_rows(rows, {}, lambda check: "%d" % int(float(check[1])))
    for row in rows:
        if row["key"] == "ours" and row["verdict"] != "FAILED":
            cells, n = open(out_csv).read().strip().split(",")
            row["cells"], row["checksum"] = int(cells), n

    reference = next((r for r in rows if r["verdict"] != "FAILED"), None)
    for row in rows:
        if row["verdict"] == "FAILED":
            continue
        if row is reference:
            row["verdict"] = "reference"
        else:
            same = (row["cells"], row["checksum"]) == (reference["cells"], reference["checksum"])
            row["verdict"] = "AGREE" if same else "DIFFER"
    table = harness.format_table(rows, "duckdb1", "DuckDB 1 thread")
    title = "_SUMMARY_ZELL_ against GROUP BY CUBE, %d rows, 4 class variables, 2 analysis variables" % args.rows
    report = harness.ratio_lines(rows, "ours", ["postgres", "duckdb1", "duckdbN"])
    harness.write_results(result_dir, title, table, report, {"rows": args.rows, "seed": args.seed}, rows)
    return 1 if any(r["verdict"] in ("DIFFER", "FAILED") for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
