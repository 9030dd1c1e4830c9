#!/usr/bin/env python3
"""Summary database benchmark: _SUMMARY_ZELL_ of 1,000,000 rows with 4 class variables and 2 analysis
variables against GROUP BY CUBE with count, sum, mean and standard deviation of both analysis
variables over the same rows in DuckDB (one thread and all cores) and PostgreSQL.

Called by ./summary (which installs the peers first). Each system's cells are checked by their number
(every grouping of the cube, the grand total included) and the sum of count(AMOUNT) over them.

With --interleave, DuckDB on one thread and ours run alternately, one measured run each per round
(the order swapped every round), each round's wall and CPU time and load average recorded; the table
gives medians with their ranges and the ratios of the medians.
"""
import argparse
import json
import os
import re
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import harness  # noqa: E402
import summary_generate  # noqa: E402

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
    ap.add_argument("--ours", default="build/bin/voq-cube-summary-ours {data} {out} {work}")
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--out", default=os.path.join(HERE, "..", "out", "cube-summary"))
    ap.add_argument("--interleave", action="store_true",
                    help="DuckDB (1 thread) and ours alternately, --runs rounds, wall and CPU time")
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
    rows = []
    if args.interleave:
        return interleaved(args, data, result_dir, sql)

    if "postgres" in peers:
        pg = harness.PgCluster()
        try:
            pg.start()
            harness.log("PostgreSQL %s, loading" % pg.version)
            pg.psql_text(files["load_pg.sql"])
            times, peak, check = [], 0, None
            for _ in range(args.runs):
                seconds, check, kib = pg.timed_run(Q, CHECK)
                times.append(seconds)
                peak = max(peak, kib)
            harness.log("  runs: %s" % ", ".join("%.3f" % t for t in times))
            rows.append({"system": "PostgreSQL %s" % pg.version.split()[0], "key": "postgres", "threads": 1,
                         "times": times, "peak_kib": peak, "cells": int(check[0]), "checksum": "%d" % int(float(check[1])),
                         "verdict": ""})
        finally:
            pg.stop()

    for key, threads in (("duckdb1", 1), ("duckdbN", args.threads)):
        if key not in peers:
            continue
        harness.log("DuckDB, %d thread(s)" % threads)
        res, peak = harness.run_duckdb(threads, args.runs, [sql["load_duckdb.sql"]], sql["q.sql"], sql["check.sql"],
                                       sql["drop.sql"])
        harness.log("  runs: %s" % ", ".join("%.3f" % t for t in res["times"]))
        rows.append({"system": "DuckDB %s" % res["version"], "key": key, "threads": threads, "times": res["times"],
                     "peak_kib": peak, "cells": int(res["check"][0]), "checksum": "%d" % int(float(res["check"][1])),
                     "verdict": ""})

    if args.ours:
        harness.log("ours: %s" % args.ours)
        out_csv = os.path.join(result_dir, "ours.csv")
        work = tempfile.mkdtemp(prefix="voq-cube-summary-", dir=args.out)
        times, peak = harness.run_ours(args.ours, args.runs, {"BENCH_DATA": data, "BENCH_WORK": work}, out_csv)
        harness.log("  runs: %s" % ", ".join("%.3f" % t for t in times))
        cells, n = open(out_csv).read().strip().split(",")
        rows.append({"system": "ours (_SUMMARY_ZELL_)", "key": "ours", "threads": 1, "times": times, "peak_kib": peak,
                     "cells": int(cells), "checksum": n, "verdict": ""})

    reference = rows[0] if rows else None
    for row in rows:
        if row is reference:
            row["verdict"] = "reference"
        else:
            same = (row["cells"], row["checksum"]) == (reference["cells"], reference["checksum"])
            row["verdict"] = "AGREE" if same else "DIFFER"
    table = harness.format_table(rows, "duckdb1", "DuckDB 1 thread")
    text = "_SUMMARY_ZELL_ against GROUP BY CUBE, %d rows, 4 class variables, 2 analysis variables\n\n%s\n" % (
        args.rows, table)
    print(text)
    with open(os.path.join(result_dir, "table.md"), "w") as f:
        f.write(text)
    return 1 if any(r["verdict"] == "DIFFER" for r in rows) else 0


def run_ours_once(args, data, work, out_csv):
    """One run of our command: (wall, cpu, peak KiB, cells, checksum) of _SUMMARY_ZELL_."""
    env = dict(os.environ, BENCH_DATA=data, BENCH_WORK=work, BENCH_OUT=out_csv)
    cmd = args.ours.replace("{data}", data).replace("{out}", out_csv).replace("{work}", work)
    _, peak, out = harness.run_measured(["bash", "-c", cmd], env=env, cwd=harness.REPO)
    wall = float(re.findall(r"^BENCH_SECONDS=(\S+)$", out, re.M)[-1])
    cpu = float(re.findall(r"^CPU_SECONDS=(\S+)$", out, re.M)[-1])
    cells, n = open(out_csv).read().strip().split(",")
    return wall, cpu, peak, int(cells), n


def spread(values, digits=3):
    return "%.*f [%.*f–%.*f]" % (digits, statistics.median(values), digits, min(values), digits, max(values))


def interleaved(args, data, result_dir, sql):
    work = tempfile.mkdtemp(prefix="voq-cube-summary-", dir=args.out)
    out_csv = os.path.join(result_dir, "ours.csv")
    harness.log("ours: importing the rows (not timed)")
    run_ours_once(args, data, work, out_csv)
    runs = {"duckdb": [], "ours": []}
    for r in range(args.runs):
        for system in ("duckdb", "ours") if r % 2 == 0 else ("ours", "duckdb"):
            load = os.getloadavg()[0]
            if system == "duckdb":
                res, peak = harness.run_duckdb(1, 1, [sql["load_duckdb.sql"]], sql["q.sql"], sql["check.sql"],
                                               sql["drop.sql"])
                wall, cpu = res["times"][0], res["cpu_times"][0]
                cells, n = int(res["check"][0]), "%d" % int(float(res["check"][1]))
                version = res["version"]
            else:
                wall, cpu, peak, cells, n = run_ours_once(args, data, work, out_csv)
            runs[system].append({"wall": wall, "cpu": cpu, "peak_kib": peak, "cells": cells, "checksum": n,
                                 "load": load})
            harness.log("  round %d %s: wall %.3f s, CPU %.3f s, load %.1f" % (r + 1, system, wall, cpu, load))
    agree = all((a["cells"], a["checksum"]) == (b["cells"], b["checksum"])
                for a, b in zip(runs["duckdb"], runs["ours"]))
    lines = ["| system | wall s, median [range] | CPU s, median [range] | peak MiB | cells | check |",
             "|---|---|---|---|---|---|"]
    for system, label in (("duckdb", "DuckDB %s, 1 thread" % version), ("ours", "ours (_SUMMARY_ZELL_)")):
        rs = runs[system]
        lines.append("| %s | %s | %s | %.0f | %d | %s |" % (
            label, spread([x["wall"] for x in rs]), spread([x["cpu"] for x in rs]),
            max(x["peak_kib"] for x in rs) / 1024.0, rs[0]["cells"],
            "reference" if system == "duckdb" else ("AGREE" if agree else "DIFFER")))
    med = {s: {k: statistics.median(x[k] for x in runs[s]) for k in ("wall", "cpu")} for s in runs}
    per_round = [o["wall"] / d["wall"] for o, d in zip(runs["ours"], runs["duckdb"])]
    per_round_cpu = [o["cpu"] / d["cpu"] for o, d in zip(runs["ours"], runs["duckdb"])]
    loads = [x["load"] for s in runs for x in runs[s]]
    text = ("_SUMMARY_ZELL_ against GROUP BY CUBE on one DuckDB thread, %d rows, %d interleaved rounds\n\n%s\n\n"
            "ours / DuckDB: wall %.2f (per round %s), CPU %.2f (per round %s); load average %.1f to %.1f\n" % (
                args.rows, args.runs, "\n".join(lines), med["ours"]["wall"] / med["duckdb"]["wall"],
                spread(per_round, 2), med["ours"]["cpu"] / med["duckdb"]["cpu"], spread(per_round_cpu, 2),
                min(loads), max(loads)))
    print(text)
    with open(os.path.join(result_dir, "table.md"), "w") as f:
        f.write(text)
    with open(os.path.join(result_dir, "results.json"), "w") as f:
        json.dump(runs, f, indent=1)
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
