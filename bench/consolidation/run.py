#!/usr/bin/env python3
"""Q1 of the consolidation benchmark: our engine against PostgreSQL and DuckDB on the same data.

Called by ./run (which installs the peers first); see bench/README.md. Every result file is checked
cell by cell against PostgreSQL's (the oracle), or DuckDB's when PostgreSQL is left out.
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
import oracle  # noqa: E402

PEERS = ("postgres", "duckdb1", "duckdbN")


def ensure_data(args):
    name = "data-%d-%s-%d%s" % (args.cells, args.skew, args.seed, "-allsigns" if args.all_signs else "")
    data = args.data or os.path.join(args.out, name)
    if not os.path.exists(os.path.join(data, "meta.json")):
        harness.log("generating %s" % data)
        gen = ["--out", data, "--cells", str(args.cells), "--skew", args.skew, "--seed", str(args.seed)]
        if args.all_signs:
            gen.append("--all-signs")
        generate.main(gen)
    return data


def checksum_text(check):
    return "%.6g" % float(check[1])


def main():
    ap = argparse.ArgumentParser(description="Consolidation Q1 against PostgreSQL and DuckDB.")
    ap.add_argument("--cells", type=int, default=1_000_000)
    ap.add_argument("--skew", choices=("uniform", "zipf"), default="uniform")
    ap.add_argument("--seed", type=int, default=20240917)
    ap.add_argument("--all-signs", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--data", help="use this generated data folder instead of generating one")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per system (median reported)")
    ap.add_argument("--pg-runs", type=int, help="timed runs of PostgreSQL (default --runs)")
    ap.add_argument("--peers", default=",".join(PEERS), help="comma list of: " + ", ".join(PEERS))
    ap.add_argument("--pg-work-mem", default="2GB")
    ap.add_argument("--ours", help="command that writes our consolidated cells ({data}, {out}, {work})")
    ap.add_argument("--threads", type=int, default=os.cpu_count(), help="threads of DuckDB's many-thread run")
    ap.add_argument("--out", default=os.path.join(HERE, "..", "out", "consolidation"))
    ap.add_argument("--no-check", action="store_true", help="skip the cell-by-cell comparisons")
    args = ap.parse_args()
    peers = [p for p in args.peers.split(",") if p]
    for p in peers:
        if p not in PEERS:
            ap.error("unknown peer %s" % p)

    os.makedirs(args.out, exist_ok=True)
    args.out = os.path.abspath(args.out)
    data = ensure_data(args)
    with open(os.path.join(data, "meta.json")) as f:
        meta = json.load(f)
    stamp = time.strftime("%Y%m%d-%H%M%S")
    result_dir = os.path.join(args.out, "result-%s-%d-%s" % (stamp, meta["cells"], meta["skew"]))
    os.makedirs(result_dir)
    sql = oracle.write_sql(data, os.path.join(result_dir, "sql"))
    read = lambda name: open(sql[name]).read()  # noqa: E731
    rows, outputs = [], {}

    if "postgres" in peers:
        pg = harness.PgCluster(work_mem=args.pg_work_mem)
        try:
            pg.start()
            harness.log("PostgreSQL %s on 127.0.0.1:%d, loading" % (pg.version, pg.port))
            t0 = time.perf_counter()
            pg.psql_text(read("load_pg.sql") + read("prepare.sql") + "ANALYZE;\n")
            harness.log("  loaded and prepared in %.1f s" % (time.perf_counter() - t0))
            counts = pg.psql_text("SELECT (SELECT count(*) FROM cells_raw), (SELECT count(*) FROM fact);")
            raw, fact = counts.strip().split(",")
            if raw != fact:
                raise SystemExit("cells with unknown member IDs: %s rows, %s matched" % (raw, fact))
            out_csv = os.path.join(result_dir, "postgres.csv")
            times, peak, check = [], 0, None
            for run in range(args.pg_runs or args.runs):
                first = run == 0 and not args.no_check
                seconds, check, kib = pg.timed_run(read("q1.sql"), read("check.sql"),
                                                   read("export.sql") if first else None, out_csv)
                harness.log("  run %d: %.3f s, %s cells" % (run + 1, seconds, check[0]))
                times.append(seconds)
                peak = max(peak, kib)
            rows.append({"system": "PostgreSQL %s" % pg.version.split()[0], "key": "postgres", "threads": 1,
                         "times": times, "peak_kib": peak, "cells": int(check[0]),
                         "checksum": checksum_text(check), "verdict": ""})
            if not args.no_check:
                outputs["postgres"] = out_csv
        finally:
            pg.stop()

    for key, threads in (("duckdb1", 1), ("duckdbN", args.threads)):
        if key not in peers:
            continue
        harness.log("DuckDB, %d thread(s)" % threads)
        out_csv = os.path.join(result_dir, "%s.csv" % key)
        tmp = tempfile.mkdtemp(prefix="voq-duckdb-", dir=args.out)
        res, peak = harness.run_duckdb(threads, args.runs, [sql["load_duckdb.sql"], sql["prepare.sql"]],
                                       sql["q1.sql"], sql["check.sql"], sql["drop.sql"],
                                       None if args.no_check else sql["export.sql"], out_csv, tmp)
        os.rmdir(tmp) if not os.listdir(tmp) else None
        harness.log("  runs: %s" % ", ".join("%.3f" % t for t in res["times"]))
        rows.append({"system": "DuckDB %s" % res["version"], "key": key, "threads": threads,
                     "times": res["times"], "peak_kib": peak, "cells": int(res["check"][0]),
                     "checksum": "%.6g" % res["check"][1], "verdict": ""})
        if not args.no_check:
            outputs[key] = out_csv

    if args.ours:
        harness.log("ours: %s" % args.ours)
        out_csv = os.path.join(result_dir, "ours.csv")
        work = tempfile.mkdtemp(prefix="voq-ours-", dir=args.out)
        try:
            times, peak = harness.run_ours(args.ours, args.runs,
                                           {"BENCH_DATA": data, "BENCH_WORK": work}, out_csv)
            harness.log("  runs: %s" % ", ".join("%.3f" % t for t in times))
            rows.append({"system": "ours", "key": "ours", "threads": 1, "times": times, "peak_kib": peak,
                         "cells": 0, "checksum": "", "verdict": ""})
            outputs["ours"] = out_csv
        except RuntimeError as e:
            harness.log("  %s" % e)
            rows.append({"system": "ours", "key": "ours", "threads": 1, "times": [], "peak_kib": 0,
                         "cells": 0, "checksum": "", "verdict": "FAILED"})

    reference = "postgres" if "postgres" in outputs else ("duckdb1" if "duckdb1" in outputs else None)
    def ours_totals(row, stats):
        row["cells"], row["checksum"] = stats["cells_b"], "%.6g" % stats["sum_b"]

    report = harness.check_rows(rows, outputs, reference, result_dir, 1e-12, ours_totals, data)

    table = harness.format_table(rows, "duckdb1", "DuckDB 1 thread")
    title = "Q1 consolidation, %d leaf cells (%s), %s" % (meta["cells"], meta["skew"], os.path.basename(data))
    text = "%s\n\n%s\n" % (title, table)
    if report:
        text += "\n" + "\n".join(report) + "\n"
    print(text)
    with open(os.path.join(result_dir, "table.md"), "w") as f:
        f.write(text)
    with open(os.path.join(result_dir, "results.json"), "w") as f:
        json.dump({"meta": meta, "rows": rows}, f, indent=1)
    harness.log("results in %s" % result_dir)
    bad = [r for r in rows if r["verdict"] in ("DIFFER", "BAD FILE", "FAILED")]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
