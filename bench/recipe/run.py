#!/usr/bin/env python3
"""Ledger recipe benchmark: README's first recipe end to end on generated postings, ours against
DuckDB doing the same from the same CSV files.

Ours (bench/recipe/ours): import of the postings and the hierarchy, _SUMMARY_ of AMOUNT per ACCOUNT,
ORG, PERIOD and CURRENCY, _BUILD_FDB_ of every total of the account and organisation hierarchies (its
consolidation on all cores, the other steps on one), `cells` of the consolidated FDB exported as CSV;
each step's share of our time is printed. DuckDB (one thread and all cores), all of it timed: read_csv
of the postings, GROUP BY the four, the roll-up in SQL (a join with the closure tables of the two
hierarchies, read from their CSV files, signs multiplied, GROUP BY), COPY TO a CSV. Rounds are
interleaved per size. The cells are compared: the same members, and every value within a relative
1e-9 (the sums are added in other orders).

Called by ./run (which installs the peers first).
"""
import argparse
import csv
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import generate  # noqa: E402
import harness  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
PEERS = ("duckdb1", "duckdbN")
STEPS = ("IMPORT", "SUMMARY", "BUILD", "CELLS")


def duck_sql(data, out_csv):
    def read(name, columns):
        return "read_csv('%s', header = true, columns = {%s})" % (
            os.path.join(data, name), ", ".join("'%s': '%s'" % c for c in columns))

    postings = read("postings.csv", [(n, "VARCHAR") for n in ("ACCOUNT", "ORG", "PERIOD", "CURRENCY")] +
                    [("AMOUNT", "DOUBLE")])
    closure = [("ANCESTOR", "VARCHAR"), ("LEAF", "VARCHAR"), ("SIGN", "INTEGER")]
    return {
        "setup.sql": "SELECT 1;\n",
        "q.sql": "CREATE TEMP TABLE flat AS SELECT account, org, period, currency, sum(amount) AS amount "
                 "FROM %s WHERE amount IS NOT NULL GROUP BY ALL;\n"
                 "COPY (SELECT a.ancestor AS account, o.ancestor AS org, f.period AS period, "
                 "f.currency AS currency, sum(f.amount * a.sign * o.sign) AS value FROM flat f "
                 "JOIN %s a ON a.leaf = f.account JOIN %s o ON o.leaf = f.org GROUP BY ALL) TO '%s' "
                 "(HEADER, DELIMITER ',');\n" % (postings, read("accounts.csv", closure),
                                                 read("orgs.csv", closure), out_csv),
        "check.sql": "SELECT 0, 0;\n",  # the written file is compared afterwards, untimed
        "drop.sql": "DROP TABLE flat;\n",
    }


def cells_of(path):
    """{(ACCOUNT, ORG, PERIOD, CURRENCY): value} of a written CSV (either system's)."""
    cells = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            row = {k.upper(): v for k, v in row.items()}
            key = (row["ACCOUNT"], row["ORG"], row["PERIOD"], row["CURRENCY"])
            cells[key] = float(row["VALUE"]) if row["VALUE"] != "" else None
    return cells


def compare(ours, theirs):
    """None when the cells agree, else what differs first."""
    if ours.keys() != theirs.keys():
        only = sorted(ours.keys() - theirs.keys())[:3], sorted(theirs.keys() - ours.keys())[:3]
        return "members differ: ours only %s, DuckDB only %s" % only
    for key, a in ours.items():
        b = theirs[key]
        if a is None or b is None or abs(a - b) > 1e-9 * max(abs(a), abs(b)) + 1e-6:
            return "%s: ours %r, DuckDB %r" % (key, a, b)
    return None


def one_size(args, postings, peers):
    data = os.path.join(args.out, "data-%d" % postings)
    if not os.path.exists(os.path.join(data, "meta.json")):
        harness.log("generating %s" % data)
        generate.main(["--out", data, "--postings", str(postings)])
    result_dir = os.path.join(args.out, "result-%s-%d" % (time.strftime("%Y%m%d-%H%M%S"), postings))
    os.makedirs(result_dir)
    runners = []
    for key, threads in (("duckdb1", 1), ("duckdbN", args.threads)):
        if key not in peers:
            continue
        sql = {}
        for name, text in duck_sql(data, os.path.join(result_dir, "%s.csv" % key)).items():
            sql[name] = os.path.join(result_dir, "%s-%s" % (key, name))
            with open(sql[name], "w") as f:
                f.write(text)
        runners.append(harness.DuckRunner(key, threads, [sql["setup.sql"]], sql["q.sql"], sql["check.sql"],
                                          sql["drop.sql"]))
    work = tempfile.mkdtemp(prefix="voq-recipe-", dir=args.out)
    ours_csv = os.path.join(result_dir, "ours.csv")
    # Each run in a library of its own: the entries of a previous run would be replaced, not written.
    command = 'w=$(mktemp -d {work}/run.XXXXXX) && %s {data} {out} "$w"; s=$?; rm -rf "$w"; exit $s' % args.ours
    runners.append(harness.OursRunner("ours", "ours (import, _SUMMARY_, _BUILD_FDB_, cells)", command,
                                      {"BENCH_DATA": data, "BENCH_WORK": work}, ours_csv, threads=args.threads))
    rows = harness.interleave(runners, args.runs)
    ours_cells = cells_of(ours_csv) if os.path.exists(ours_csv) else None
    report = []
    for row in rows:
        if row["verdict"] == "FAILED":
            row["cells"], row["checksum"] = None, "-"
            continue
        if row["key"] == "ours":
            row["cells"], row["checksum"] = len(ours_cells or {}), "-"
            steps = {}
            for out in row["outputs"]:
                for line in out.splitlines():
                    key, _, value = line.partition("=")
                    if key.endswith("_SECONDS") and key[:-len("_SECONDS")] in STEPS:
                        steps.setdefault(key[:-len("_SECONDS")], []).append(float(value))
            row["steps"] = {k: harness.median(steps[k]) for k in STEPS if k in steps}
            continue
        duck_csv = os.path.join(result_dir, "%s.csv" % row["key"])
        theirs = cells_of(duck_csv) if os.path.exists(duck_csv) else {}
        row["cells"], row["checksum"] = len(theirs), "-"
        differs = compare(ours_cells, theirs) if ours_cells is not None else "ours wrote nothing"
        row["verdict"] = "AGREE" if differs is None else "DIFFER"
        if differs:
            report.append("%s: %s" % (row["key"], differs))
    ours = next((r for r in rows if r["key"] == "ours" and r.get("steps")), None)
    if ours is not None:
        ours["verdict"] = "AGREE" if all(r["verdict"] == "AGREE" for r in rows if r["key"] != "ours") else "DIFFER"
        total = sum(ours["steps"].values())
        report.append("our steps (median wall seconds, share): " + ", ".join(
            "%s %.3f s (%.0f%%)" % (k, v, 100 * v / total) for k, v in ours["steps"].items()))
    table = harness.format_table(rows, "duckdbN", "DuckDB %d threads" % args.threads)
    title = "README's first recipe, %d postings: import, _SUMMARY_, _BUILD_FDB_, cells against DuckDB's " \
            "read_csv, GROUP BY, roll-up and COPY TO" % postings
    report += harness.ratio_lines(rows, "ours", ["duckdb1", "duckdbN"])
    harness.write_results(result_dir, title, table, report, {"postings": postings}, rows)
    return rows


def main():
    ap = argparse.ArgumentParser(description="README's first recipe end to end against DuckDB.")
    ap.add_argument("--postings", default="1000000,10000000", help="comma list of posting counts")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--peers", default=",".join(PEERS), help="comma list of: " + ", ".join(PEERS))
    ap.add_argument("--ours", default="bench/recipe/ours", help="our command; {data}, {out} and a work folder "
                                                                  "are appended")
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--out", default=os.path.join(HERE, "..", "out", "recipe"))
    args = ap.parse_args()
    peers = [p for p in args.peers.split(",") if p]
    os.makedirs(args.out, exist_ok=True)
    args.out = os.path.abspath(args.out)
    failed = False
    for n in [int(v) for v in args.postings.split(",") if v]:
        rows = one_size(args, n, peers)
        failed = failed or any(r["verdict"] in ("DIFFER", "FAILED") for r in rows)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
