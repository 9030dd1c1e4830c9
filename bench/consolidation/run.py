#!/usr/bin/env python3
"""Q1 of the consolidation benchmark: our engine against PostgreSQL and DuckDB on the same data.

Called by ./run (which installs the peers first); see bench/README.md. Every result file is checked
cell by cell against PostgreSQL's (the oracle), or DuckDB's when PostgreSQL is left out.
"""
import argparse
import json
import os
import shutil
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
    ap.add_argument("--cells", type=int, default=1_000_000,
                    help="leaf cells (default 1,000,000: checked, a round takes about 45 minutes and DuckDB "
                         "up to 19 GB of memory)")
    ap.add_argument("--skew", choices=("uniform", "zipf"), default="uniform")
    ap.add_argument("--seed", type=int, default=20240917)
    ap.add_argument("--all-signs", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--data", help="use this generated data folder instead of generating one")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per system (median reported)")
    ap.add_argument("--pg-runs", type=int, help="timed runs of PostgreSQL (default --runs)")
    ap.add_argument("--peers", default=",".join(PEERS), help="comma list of: " + ", ".join(PEERS))
    ap.add_argument("--pg-work-mem", default="2GB")
    ap.add_argument("--ours", help="command that writes our consolidated cells ({data}, {out}, {work})")
    ap.add_argument("--ours-one", help="the same command on one thread, run in the same rounds, so that the "
                                       "table gives our own scaling beside DuckDB's")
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
    if args.no_check:
        harness.log("--no-check: no result is exported or compared; the table will say NOT CHECKED")
    elif args.cells >= 500_000 and set(peers) & {"postgres", "duckdb1", "duckdbN"}:
        harness.log("checking every cell at %d leaves: at 1,000,000 a round took 44 minutes and DuckDB on one "
                    "thread with its export 19 GB of memory; --cells 200000 or --no-check for less" % args.cells)
    data = ensure_data(args)
    with open(os.path.join(data, "meta.json")) as f:
        meta = json.load(f)
    stamp = time.strftime("%Y%m%d-%H%M%S")
    result_dir = os.path.join(args.out, "result-%s-%d-%s" % (stamp, meta["cells"], meta["skew"]))
    os.makedirs(result_dir)
    sql = oracle.write_sql(data, os.path.join(result_dir, "sql"))
    read = lambda name: open(sql[name]).read()  # noqa: E731
    outputs, runners, pg, temps = {}, [], None, []
    try:
        if "postgres" in peers:
            pg = harness.PgCluster(work_mem=args.pg_work_mem)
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
            runner = harness.PgRunner("postgres", pg, read("q1.sql"), read("check.sql"),
                                      None if args.no_check else read("export.sql"), out_csv)
            runner.max_runs = args.pg_runs or args.runs
            runners.append(runner)
            if not args.no_check:
                outputs["postgres"] = out_csv
        for key, threads in (("duckdb1", 1), ("duckdbN", args.threads)):
            if key not in peers:
                continue
            out_csv = os.path.join(result_dir, "%s.csv" % key)
            temps.append(tempfile.mkdtemp(prefix="voq-duckdb-", dir=args.out))
            runners.append(harness.DuckRunner(key, threads, [sql["load_duckdb.sql"], sql["prepare.sql"]],
                                              sql["q1.sql"], sql["check.sql"], sql["drop.sql"],
                                              None if args.no_check else sql["export.sql"], out_csv, temps[-1]))
            if not args.no_check:
                outputs[key] = out_csv
        if args.ours:
            harness.log("ours: %s" % args.ours)
            out_csv = os.path.join(result_dir, "ours.csv")
            temps.append(tempfile.mkdtemp(prefix="voq-ours-", dir=args.out))
            runners.append(harness.OursRunner("ours", "ours", args.ours, {"BENCH_DATA": data, "BENCH_WORK": temps[-1]},
                                              out_csv, harness.consolidation_threads(args.ours)))
            outputs["ours"] = out_csv
        if args.ours_one:
            harness.log("ours on one thread: %s" % args.ours_one)
            out_csv = os.path.join(result_dir, "ours1.csv")
            temps.append(tempfile.mkdtemp(prefix="voq-ours-", dir=args.out))
            runners.append(harness.OursRunner("ours1", "ours", args.ours_one,
                                              {"BENCH_DATA": data, "BENCH_WORK": temps[-1]}, out_csv,
                                              harness.consolidation_threads(args.ours_one)))
            outputs["ours1"] = out_csv
        rows = harness.interleave(runners, args.runs)
    finally:
        if pg:
            pg.stop()
        for t in temps:
            shutil.rmtree(t, ignore_errors=True)
    harness.settle_rows(rows, outputs, checksum_text)

    reference = "postgres" if "postgres" in outputs else ("duckdb1" if "duckdb1" in outputs else None)
    zero_notes = []

    def ours_totals(row, stats):
        row["cells"], row["checksum"] = stats["cells_b"], "%.6g" % stats["sum_b"]
        if stats["zero_only_a"] or stats["zero_only_b"]:
            zero_notes.append(
                "%s holds %d cells, %s %d: %d cells of %s alone and %d of %s alone hold exactly 0 and are counted "
                "apart (here the cells that only ignored edges, SIGN 999, reach: our roll-up makes them with weight 0, "
                "the SQL leaves them out; consolidation/count_cells.py counts them from the data). AGREE: every cell of both files equal within a relative 1e-12, and every "
                "cell of one file alone exactly 0." % (
                    row["key"], stats["cells_b"], reference, stats["cells_a"], stats["zero_only_b"], row["key"],
                    stats["zero_only_a"], reference))

    report = harness.check_rows(rows, outputs, reference, result_dir, 1e-12, ours_totals, data) + zero_notes

    note = harness.unchecked_note(rows)
    report = ([note] if note else []) + report + harness.ratio_lines(rows, "ours", ["postgres", "duckdb1", "duckdbN", "ours1"])
    scaling = harness.peer_scaling(rows, "ours1", "ours", "Ours")
    if scaling:
        report.append(scaling)
    table = harness.format_table(rows, "duckdb1", "DuckDB 1 thread")
    title = "Q1 consolidation, %d leaf cells (%s), %s" % (meta["cells"], meta["skew"], os.path.basename(data))
    harness.write_results(result_dir, title, table, report, meta, rows)
    bad = [r for r in rows if r["verdict"] in ("DIFFER", "BAD FILE", "FAILED")]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
