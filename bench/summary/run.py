#!/usr/bin/env python3
"""Summary benchmark: sums of AMOUNT per combination of 4 class variables over 1,000,000 rows, our
engine against GROUP BY in SQLite, PostgreSQL and DuckDB on the same rows.

Called by ./run (which installs the peers first); see bench/README.md. Every result file is checked
cell by cell against PostgreSQL's, or the first peer that ran when PostgreSQL is left out.
"""
import argparse
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import generate  # noqa: E402
import harness  # noqa: E402

PEERS = ("sqlite", "postgres", "duckdb1", "duckdbN")
COLUMNS = "region TEXT, product TEXT, channel TEXT, year INTEGER, amount {real}"
Q = ("CREATE TEMP TABLE s AS\n"
     "SELECT region, product, channel, year, SUM(amount) AS amount FROM sales\n"
     "WHERE amount IS NOT NULL GROUP BY region, product, channel, year;\n")
CHECK = "SELECT count(*), sum(amount), sum(abs(amount)) FROM s;\n"
DROP = "DROP TABLE s;\n"
EXPORT = ("SELECT region AS \"REGION\", product AS \"PRODUCT\", channel AS \"CHANNEL\", year AS \"YEAR\", "
          "amount AS \"AMOUNT\" FROM s ORDER BY 1, 2, 3, 4\n")


def write_sql(data, out_dir):
    rows = os.path.join(os.path.abspath(data), "rows.csv")
    os.makedirs(out_dir, exist_ok=True)
    files = {
        "load_pg.sql": "CREATE TABLE sales (%s);\n\\copy sales FROM '%s' WITH (FORMAT csv, HEADER)\nANALYZE sales;\n" % (
            COLUMNS.format(real="DOUBLE PRECISION"), rows),
        "load_duckdb.sql": "CREATE TABLE sales AS SELECT * FROM read_csv('%s', header = true, columns = "
                           "{'REGION': 'VARCHAR', 'PRODUCT': 'VARCHAR', 'CHANNEL': 'VARCHAR', 'YEAR': 'INTEGER', "
                           "'AMOUNT': 'DOUBLE'});\n" % rows,
        "load_sqlite.sql": "CREATE TABLE sales (%s);\n.import --csv --skip 1 %s sales\n"
                           "UPDATE sales SET amount = NULL WHERE amount = '';\n" % (
                               COLUMNS.format(real="REAL"), rows),
        "q.sql": Q, "check.sql": CHECK, "drop.sql": DROP, "export.sql": EXPORT,
    }
    for name, text in files.items():
        with open(os.path.join(out_dir, name), "w") as f:
            f.write(text)
    return {name: os.path.join(out_dir, name) for name in files}


def main():
    ap = argparse.ArgumentParser(description="Summary (GROUP BY of 4 class variables) against peers.")
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--skew", choices=("uniform", "zipf"), default="uniform")
    ap.add_argument("--seed", type=int, default=20240917)
    ap.add_argument("--data", help="use this generated data folder instead of generating one")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--peers", default=",".join(PEERS), help="comma list of: " + ", ".join(PEERS))
    ap.add_argument("--ours", help="command that writes our summary cells ({data}, {out}, {work})")
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--out", default=os.path.join(HERE, "..", "out", "summary"))
    ap.add_argument("--no-check", action="store_true")
    args = ap.parse_args()
    peers = [p for p in args.peers.split(",") if p]
    for p in peers:
        if p not in PEERS:
            ap.error("unknown peer %s" % p)
    os.makedirs(args.out, exist_ok=True)
    args.out = os.path.abspath(args.out)
    data = args.data or os.path.join(args.out, "data-%d-%s-%d" % (args.rows, args.skew, args.seed))
    if not os.path.exists(os.path.join(data, "meta.json")):
        harness.log("generating %s" % data)
        generate.main(["--out", data, "--rows", str(args.rows), "--skew", args.skew, "--seed", str(args.seed)])
    with open(os.path.join(data, "meta.json")) as f:
        meta = json.load(f)
    stamp = time.strftime("%Y%m%d-%H%M%S")
    result_dir = os.path.join(args.out, "result-%s-%d-%s" % (stamp, meta["rows"], meta["skew"]))
    os.makedirs(result_dir)
    sql = write_sql(data, os.path.join(result_dir, "sql"))
    read = lambda name: open(sql[name]).read()  # noqa: E731
    rows, outputs = [], {}
    export = not args.no_check

    if "sqlite" in peers:
        db = os.path.join(result_dir, "sales.sqlite")
        harness.log("SQLite, loading")
        import subprocess
        subprocess.run(["sqlite3", "-batch", "-bail", db], input=read("load_sqlite.sql"), text=True, check=True)
        out_csv = os.path.join(result_dir, "sqlite.csv")
        times, check, peak, version = harness.run_sqlite(db, args.runs, Q, CHECK, EXPORT if export else None,
                                                         out_csv)
        os.remove(db)
        harness.log("  runs: %s" % ", ".join("%.3f" % t for t in times))
        rows.append({"system": "SQLite %s" % version, "key": "sqlite", "threads": 1, "times": times,
                     "peak_kib": peak, "cells": int(check[0]), "checksum": "%.6g" % float(check[1]),
                     "verdict": ""})
        if export:
            outputs["sqlite"] = out_csv

    if "postgres" in peers:
        pg = harness.PgCluster()
        try:
            pg.start()
            harness.log("PostgreSQL %s on 127.0.0.1:%d, loading" % (pg.version, pg.port))
            pg.psql_text(read("load_pg.sql"))
            out_csv = os.path.join(result_dir, "postgres.csv")
            times, peak, check = [], 0, None
            for run in range(args.runs):
                seconds, check, kib = pg.timed_run(Q, CHECK, EXPORT if run == 0 and export else None, out_csv)
                times.append(seconds)
                peak = max(peak, kib)
            harness.log("  runs: %s" % ", ".join("%.3f" % t for t in times))
            rows.append({"system": "PostgreSQL %s" % pg.version.split()[0], "key": "postgres", "threads": 1,
                         "times": times, "peak_kib": peak, "cells": int(check[0]),
                         "checksum": "%.6g" % float(check[1]), "verdict": ""})
            if export:
                outputs["postgres"] = out_csv
        finally:
            pg.stop()

    for key, threads in (("duckdb1", 1), ("duckdbN", args.threads)):
        if key not in peers:
            continue
        harness.log("DuckDB, %d thread(s)" % threads)
        out_csv = os.path.join(result_dir, "%s.csv" % key)
        res, peak = harness.run_duckdb(threads, args.runs, [sql["load_duckdb.sql"]], sql["q.sql"],
                                       sql["check.sql"], sql["drop.sql"], sql["export.sql"] if export else None,
                                       out_csv)
        harness.log("  runs: %s" % ", ".join("%.3f" % t for t in res["times"]))
        rows.append({"system": "DuckDB %s" % res["version"], "key": key, "threads": threads,
                     "times": res["times"], "peak_kib": peak, "cells": int(res["check"][0]),
                     "checksum": "%.6g" % res["check"][1], "verdict": ""})
        if export:
            outputs[key] = out_csv

    if args.ours:
        harness.log("ours: %s" % args.ours)
        out_csv = os.path.join(result_dir, "ours.csv")
        work = tempfile.mkdtemp(prefix="voq-ours-", dir=args.out)
        try:
            times, peak = harness.run_ours(args.ours, args.runs, {"BENCH_DATA": data, "BENCH_WORK": work}, out_csv)
            harness.log("  runs: %s" % ", ".join("%.3f" % t for t in times))
            rows.append({"system": "ours", "key": "ours", "threads": 1, "times": times, "peak_kib": peak,
                         "cells": 0, "checksum": "", "verdict": ""})
            outputs["ours"] = out_csv
        except RuntimeError as e:
            harness.log("  %s" % e)
            rows.append({"system": "ours", "key": "ours", "threads": 1, "times": [], "peak_kib": 0,
                         "cells": 0, "checksum": "", "verdict": "FAILED"})

    reference = next((k for k in ("postgres", "sqlite", "duckdb1", "duckdbN") if k in outputs), None)
    def ours_totals(row, stats):
        row["cells"], row["checksum"] = stats["cells_b"], "%.6g" % stats["sum_b"]

    report = harness.check_rows(rows, outputs, reference, result_dir, 1e-12, ours_totals, None)

    table = harness.format_table(rows, "duckdb1", "DuckDB 1 thread")
    title = "Summary, %d rows (%s), 4 class variables %s" % (meta["rows"], meta["skew"], meta["classes"])
    text = "%s\n\n%s\n" % (title, table) + ("\n" + "\n".join(report) + "\n" if report else "")
    print(text)
    with open(os.path.join(result_dir, "table.md"), "w") as f:
        f.write(text)
    with open(os.path.join(result_dir, "results.json"), "w") as f:
        json.dump({"meta": meta, "rows": rows}, f, indent=1)
    harness.log("results in %s" % result_dir)
    return 1 if any(r["verdict"] in ("DIFFER", "BAD FILE", "FAILED") for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
