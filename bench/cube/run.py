#!/usr/bin/env python3
"""Crossing query benchmark: N, mean and sample standard deviation of AMOUNT per combination of 3 of 6
class variables over 1,000,000 rows: our crossing query over a ZELL database summarised from the rows
against GROUP BY over the raw rows in SQLite and DuckDB (one thread and all cores).

Called by ./run (which installs the peers first). Every result file is checked cell by cell against
SQLite's (relative tolerance 1e-9: the standard deviation is computed by different formulas).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import generate  # noqa: E402
import harness  # noqa: E402

PEERS = ("sqlite", "duckdb1", "duckdbN")
COLUMNS = "c1 TEXT, c2 TEXT, c3 TEXT, c4 TEXT, c5 TEXT, c6 TEXT, amount {real}"
STD = {"duckdb": "stddev_samp(amount)",
       "sqlite": "sqrt((sum(amount * amount) - sum(amount) * sum(amount) / count(amount)) / (count(amount) - 1))"}
Q = ("CREATE TEMP TABLE s AS\n"
     "SELECT c1, c2, c3, count(amount) AS n, avg(amount) AS mean, {std} AS std FROM sales\n"
     "GROUP BY c1, c2, c3;\n")
CHECK = "SELECT count(*), sum(n), sum(mean) FROM s;\n"
DROP = "DROP TABLE s;\n"
EXPORT = ("SELECT * FROM (SELECT c1 AS \"C1\", c2 AS \"C2\", c3 AS \"C3\", 'MEAN' AS \"STAT\", mean AS \"VALUE\" FROM s "
          "UNION ALL SELECT c1, c2, c3, 'N', n FROM s UNION ALL SELECT c1, c2, c3, 'STD', std FROM s) "
          "ORDER BY 1, 2, 3, 4\n")


def write_sql(data, out_dir):
    rows = os.path.join(os.path.abspath(data), "rows.csv")
    os.makedirs(out_dir, exist_ok=True)
    files = {
        "load_duckdb.sql": "CREATE TABLE sales AS SELECT * FROM read_csv('%s', header = true, columns = "
                           "{'C1': 'VARCHAR', 'C2': 'VARCHAR', 'C3': 'VARCHAR', 'C4': 'VARCHAR', 'C5': 'VARCHAR', "
                           "'C6': 'VARCHAR', 'AMOUNT': 'DOUBLE'});\n" % rows,
        "load_sqlite.sql": "CREATE TABLE sales (%s);\n.import --csv --skip 1 %s sales\n"
                           "UPDATE sales SET amount = NULL WHERE amount = '';\n" % (COLUMNS.format(real="REAL"), rows),
        "q_duckdb.sql": Q.format(std=STD["duckdb"]), "check.sql": CHECK, "drop.sql": DROP, "export.sql": EXPORT,
    }
    for name, text in files.items():
        with open(os.path.join(out_dir, name), "w") as f:
            f.write(text)
    return {name: os.path.join(out_dir, name) for name in files}


def main():
    ap = argparse.ArgumentParser(description="Crossing query (3 of 6 class variables) against peers.")
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--seed", type=int, default=20261215)
    ap.add_argument("--data", help="use this generated data folder instead of generating one")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--peers", default=",".join(PEERS), help="comma list of: " + ", ".join(PEERS))
    ap.add_argument("--ours", action="append", default=[],
                    help="LABEL=COMMAND writing our cells ({data}, {out}, {work}); may be repeated")
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--out", default=os.path.join(HERE, "..", "out", "cube"))
    args = ap.parse_args()
    peers = [p for p in args.peers.split(",") if p]
    os.makedirs(args.out, exist_ok=True)
    args.out = os.path.abspath(args.out)
    data = args.data or os.path.join(args.out, "data-%d-%d" % (args.rows, args.seed))
    if not os.path.exists(os.path.join(data, "meta.json")):
        harness.log("generating %s" % data)
        generate.main(["--out", data, "--rows", str(args.rows), "--seed", str(args.seed)])
    with open(os.path.join(data, "meta.json")) as f:
        meta = json.load(f)
    result_dir = os.path.join(args.out, "result-%s-%d" % (time.strftime("%Y%m%d-%H%M%S"), meta["rows"]))
    os.makedirs(result_dir)
    sql = write_sql(data, os.path.join(result_dir, "sql"))
    outputs, runners = {}, []
    work = tempfile.mkdtemp(prefix="voq-cube-", dir=args.out)
    db = os.path.join(result_dir, "sales.sqlite")
    try:
        if "sqlite" in peers:
            harness.log("SQLite, loading")
            subprocess.run(["sqlite3", "-batch", "-bail", db], input=open(sql["load_sqlite.sql"]).read(), text=True,
                           check=True)
            out_csv = os.path.join(result_dir, "sqlite.csv")
            runners.append(harness.SqliteRunner("sqlite", db, Q.format(std=STD["sqlite"]), CHECK, EXPORT, out_csv))
            outputs["sqlite"] = out_csv
        for key, threads in (("duckdb1", 1), ("duckdbN", args.threads)):
            if key in peers:
                out_csv = os.path.join(result_dir, "%s.csv" % key)
                runners.append(harness.DuckRunner(key, threads, [sql["load_duckdb.sql"]], sql["q_duckdb.sql"],
                                                  sql["check.sql"], sql["drop.sql"], sql["export.sql"], out_csv))
                outputs[key] = out_csv
        for spec in args.ours:
            label, command = spec.split("=", 1)
            harness.log("ours (%s): %s" % (label, command))
            key = "ours-" + label
            out_csv = os.path.join(result_dir, "%s.csv" % key)
            runners.append(harness.OursRunner(key, "ours, %s" % label, command,
                                              {"BENCH_DATA": data, "BENCH_WORK": work}, out_csv))
            outputs[key] = out_csv
        rows = harness.interleave(runners, args.runs)
    finally:
        if os.path.exists(db):
            os.remove(db)
    harness.settle_rows(rows, outputs)

    reference = next((k for k in ("sqlite", "duckdb1", "duckdbN") if k in outputs), None)
    report = harness.check_rows(rows, outputs, reference, result_dir, 1e-9,
                                lambda row, stats: row.update(cells=stats["cells_b"] // 3))

    report += [line for r in rows if r["key"].startswith("ours")
               for line in harness.ratio_lines(rows, r["key"], ["sqlite", "duckdb1", "duckdbN"])]
    table = harness.format_table(rows, "duckdb1", "DuckDB 1 thread")
    title = "Crossing query of 3 of 6 classes, %d rows, class cardinalities %s" % (meta["rows"], meta["classes"])
    harness.write_results(result_dir, title, table, report, meta, rows)
    return 1 if any(r["verdict"] in ("DIFFER", "BAD FILE", "FAILED") for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
