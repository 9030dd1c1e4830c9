#!/usr/bin/env python3
"""Summary benchmark: sums of AMOUNT per combination of 4 class variables over 1,000,000 rows, our
engine against GROUP BY in SQLite, PostgreSQL and DuckDB on the same rows.

Called by ./run (which installs the peers first); see bench/README.md. Every result file is checked
cell by cell against PostgreSQL's, or the first peer that ran when PostgreSQL is left out.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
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


def over_read(rows):
    """Our summary's time over the bare read of the same data set in the same process (printed by
    voq-summary-ours as READ_SECONDS= and READ_CPU_SECONDS=), per run: median and range."""
    ours = next((r for r in rows if r["key"] == "ours"), None)
    if not ours:
        return []
    wall, cpu = [], []
    for out, t, c in zip(ours["outputs"], ours["times"], ours["cpu"]):
        rw = re.findall(r"^READ_SECONDS=([0-9.eE+-]+)", out, re.M)
        rc = re.findall(r"^READ_CPU_SECONDS=([0-9.eE+-]+)", out, re.M)
        if rw:
            wall.append(t / float(rw[-1]))
        if rc and c is not None:
            cpu.append(c / float(rc[-1]))
    ours["over_read"] = {"wall": wall, "cpu": cpu}
    if not wall:
        return []
    return ["ours over its bare read of the data set: wall %s, CPU %s" % (harness.spread(wall), harness.spread(cpu))]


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
    ap.add_argument("--no-check", action="store_true", help="skip the exports and the cell-by-cell comparisons")
    args = ap.parse_args()
    peers = [p for p in args.peers.split(",") if p]
    for p in peers:
        if p not in PEERS:
            ap.error("unknown peer %s" % p)
    os.makedirs(args.out, exist_ok=True)
    args.out = os.path.abspath(args.out)
    if args.no_check:
        harness.log("--no-check: no result is exported or compared; the table will say NOT CHECKED")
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
    outputs = {}
    export = not args.no_check
    runners, pg, work = [], None, None
    try:
        if "sqlite" in peers:
            db = os.path.join(result_dir, "sales.sqlite")
            harness.log("SQLite, loading")
            subprocess.run(["sqlite3", "-batch", "-bail", db], input=read("load_sqlite.sql"), text=True, check=True)
            out_csv = os.path.join(result_dir, "sqlite.csv")
            runners.append(harness.SqliteRunner("sqlite", db, Q, CHECK, EXPORT if export else None, out_csv))
            if export:
                outputs["sqlite"] = out_csv
        if "postgres" in peers:
            pg = harness.PgCluster()
            pg.start()
            harness.log("PostgreSQL %s on 127.0.0.1:%d, loading" % (pg.version, pg.port))
            pg.psql_text(read("load_pg.sql"))
            out_csv = os.path.join(result_dir, "postgres.csv")
            runners.append(harness.PgRunner("postgres", pg, Q, CHECK, EXPORT if export else None, out_csv))
            if export:
                outputs["postgres"] = out_csv
        for key, threads in (("duckdb1", 1), ("duckdbN", args.threads)):
            if key in peers:
                out_csv = os.path.join(result_dir, "%s.csv" % key)
                runners.append(harness.DuckRunner(key, threads, [sql["load_duckdb.sql"]], sql["q.sql"],
                                                  sql["check.sql"], sql["drop.sql"],
                                                  sql["export.sql"] if export else None, out_csv))
                if export:
                    outputs[key] = out_csv
        if args.ours:
            harness.log("ours: %s" % args.ours)
            out_csv = os.path.join(result_dir, "ours.csv")
            work = tempfile.mkdtemp(prefix="voq-ours-", dir=args.out)
            runners.append(harness.OursRunner("ours", "ours", args.ours, {"BENCH_DATA": data, "BENCH_WORK": work},
                                              out_csv))
            outputs["ours"] = out_csv
        rows = harness.interleave(runners, args.runs)
    finally:
        if pg:
            pg.stop()
        if work:
            shutil.rmtree(work, ignore_errors=True)
        if os.path.exists(os.path.join(result_dir, "sales.sqlite")):
            os.remove(os.path.join(result_dir, "sales.sqlite"))
    harness.settle_rows(rows, outputs)

    reference = next((k for k in ("postgres", "sqlite", "duckdb1", "duckdbN") if k in outputs), None)
    def ours_totals(row, stats):
        row["cells"], row["checksum"] = stats["cells_b"], "%.6g" % stats["sum_b"]

    report = harness.check_rows(rows, outputs, reference, result_dir, 1e-12, ours_totals, None)
    note = harness.unchecked_note(rows)
    report = ([note] if note else []) + report
    report += harness.ratio_lines(rows, "ours", [r["key"] for r in rows]) + over_read(rows)

    table = harness.format_table(rows, "duckdb1", "DuckDB 1 thread")
    title = "Summary, %d rows (%s), 4 class variables %s" % (meta["rows"], meta["skew"], meta["classes"])
    harness.write_results(result_dir, title, table, report, meta, rows)
    return 1 if any(r["verdict"] in ("DIFFER", "BAD FILE", "FAILED") for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
