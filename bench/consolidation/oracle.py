#!/usr/bin/env python3
"""The SQL consolidation that serves as the correctness oracle, as SQL files.

  oracle.py --data DATA --out SQLDIR

Writes into SQLDIR:
  load_pg.sql, load_duckdb.sql  the member files and the cells into tables (engine-specific loading)
  prepare.sql   parents, closure tables and the integer fact table (shared by both engines)
  q1.sql        Q1: the consolidated cells into the temporary table q1 (shared, timed)
  check.sql     count, sum and sum of magnitudes over q1 (shared, timed with q1)
  drop.sql      drops q1
  export.sql    the consolidated cells with member IDs, sorted, in the result file layout

Semantics, as the engine's consolidation along the account dimension:
- A closure row (ancestor, member, sign) per member and each of its ancestors, itself included; the
  sign is the product of the SIGN codes of the members stepped from on the way up. A member whose
  SIGN is 999 contributes to no ancestor, so rows through it are dropped.
- The period closure is taken three times, by the class of the account: flows climb through every
  parent; opening balances only from the first child of a parent, closing balances only from the last,
  so a quarter or year holds its first (opening) or last (closing) month. The class is the one of the
  consolidated account (the ancestor), which is the account whose cell the period roll-up reads.
- The flat dimension is rolled up with ROLLUP when it has a total member, else kept as it is.
"""
import argparse
import json
import os

ENGINE_NAMES = {"ACCOUNT": "account", "PERIOD": "period", "ORG": "org", "PRODUCT": "product",
                "CURRENCY": "currency"}
OPEN_LETTERS = "objkmnpt"
CLOSE_LETTERS = "cduvwxyz"


def sql_list(letters):
    return ", ".join("'%s'" % c for c in letters)


def member_columns_pg():
    return ("member INTEGER, node_id TEXT, parent TEXT, level INTEGER, sign INTEGER, type TEXT, "
            "descr TEXT")


def load_pg(data, meta):
    out = []
    for dim in meta["dimensions"]:
        t = "m_" + ENGINE_NAMES[dim["name"]]
        out.append("CREATE TABLE %s (%s);" % (t, member_columns_pg()))
        out.append("\\copy %s FROM '%s' WITH (FORMAT csv, HEADER)" % (t, os.path.join(data, dim["file"])))
    out.append("CREATE TABLE cells_raw (account TEXT, period TEXT, org TEXT, product TEXT, currency TEXT, "
               "value DOUBLE PRECISION);")
    out.append("\\copy cells_raw FROM '%s' WITH (FORMAT csv, HEADER)" % os.path.join(data, "cells.csv"))
    return "\n".join(out) + "\n"


def load_duckdb(data, meta):
    cols = ("{'MEMBER': 'INTEGER', 'NODE_ID': 'VARCHAR', 'PARENT': 'VARCHAR', 'LEVEL': 'INTEGER', "
            "'SIGN': 'INTEGER', 'TYPE': 'VARCHAR', 'DESCR': 'VARCHAR'}")
    out = []
    for dim in meta["dimensions"]:
        t = "m_" + ENGINE_NAMES[dim["name"]]
        out.append("CREATE TABLE %s AS SELECT * FROM read_csv('%s', header = true, columns = %s);" % (
            t, os.path.join(data, dim["file"]), cols))
    out.append("CREATE TABLE cells_raw AS SELECT * FROM read_csv('%s', header = true, columns = "
               "{'ACCOUNT': 'VARCHAR', 'PERIOD': 'VARCHAR', 'ORG': 'VARCHAR', 'PRODUCT': 'VARCHAR', "
               "'CURRENCY': 'VARCHAR', 'VALUE': 'DOUBLE'});" % os.path.join(data, "cells.csv"))
    return "\n".join(out) + "\n"


def prepare(meta):
    out = []
    for dim in meta["dimensions"]:
        n = ENGINE_NAMES[dim["name"]]
        out.append(
            "CREATE TABLE h_{n} AS\n"
            "SELECT m.member, m.level, m.sign, p.member AS parent,\n"
            "       CASE WHEN lower(m.type) IN ({o}) THEN 'O' WHEN lower(m.type) IN ({c}) THEN 'C' ELSE 'F' END"
            " AS tclass\n"
            "FROM m_{n} m LEFT JOIN m_{n} p ON p.node_id = m.parent;".format(
                n=n, o=sql_list(OPEN_LETTERS), c=sql_list(CLOSE_LETTERS)))
    for n in ("account", "org", "product"):
        out.append(
            "CREATE TABLE c_{n} AS\n"
            "WITH RECURSIVE c(anc, leaf, sign) AS (\n"
            "  SELECT member, member, 1 FROM h_{n}\n"
            "  UNION ALL\n"
            "  SELECT h.parent, c.leaf, c.sign * h.sign FROM c JOIN h_{n} h ON h.member = c.anc\n"
            "  WHERE h.parent IS NOT NULL AND h.sign <> 999)\n"
            "SELECT c.anc, c.leaf, c.sign, h.tclass FROM c JOIN h_{n} h ON h.member = c.anc;".format(n=n))
    out.append(
        "CREATE TABLE h_period_pos AS\n"
        "SELECT member, parent, sign,\n"
        "       member = min(member) OVER (PARTITION BY parent) AS is_first,\n"
        "       member = max(member) OVER (PARTITION BY parent) AS is_last\n"
        "FROM h_period;")
    out.append(
        "CREATE TABLE c_period AS\n"
        "WITH RECURSIVE c(anc, leaf, sign, tclass) AS (\n"
        "  SELECT h.member, h.member, 1, t.tclass FROM h_period h, (VALUES ('F'), ('O'), ('C')) AS t(tclass)\n"
        "  UNION ALL\n"
        "  SELECT h.parent, c.leaf, c.sign * h.sign, c.tclass FROM c JOIN h_period_pos h ON h.member = c.anc\n"
        "  WHERE h.parent IS NOT NULL AND h.sign <> 999\n"
        "    AND (c.tclass = 'F' OR (c.tclass = 'O' AND h.is_first) OR (c.tclass = 'C' AND h.is_last)))\n"
        "SELECT anc, leaf, sign, tclass FROM c;")
    out.append(
        "CREATE TABLE fact AS\n"
        "SELECT a.member AS account, p.member AS period, o.member AS org, d.member AS product,\n"
        "       c.member AS currency, r.value\n"
        "FROM cells_raw r\n"
        "JOIN m_account a ON a.node_id = r.account JOIN m_period p ON p.node_id = r.period\n"
        "JOIN m_org o ON o.node_id = r.org JOIN m_product d ON d.node_id = r.product\n"
        "JOIN m_currency c ON c.node_id = r.currency;")
    return "\n".join(out) + "\n"


def flat_total(data_dir, meta):
    """The member number of the flat dimension's total (its only root with children), or None."""
    dim = next(d for d in meta["dimensions"] if d["name"] == "CURRENCY")
    if dim["levels"] == 1:
        return None
    if dim["levels"] != 2:
        raise SystemExit("the flat dimension has %d levels; it must have 1 or 2" % dim["levels"])
    import csv
    with open(os.path.join(data_dir, dim["file"]), newline="") as f:
        rows = list(csv.DictReader(f))
    roots = [r for r in rows if not r["PARENT"]]
    if len(roots) != 1 or any(r["SIGN"] != "1" for r in rows):
        raise SystemExit("the flat dimension must have one total member and only signs 1 to use ROLLUP")
    return int(roots[0]["MEMBER"])


def q1(total):
    if total is None:
        currency, group = "f.currency", "f.currency"
    else:
        currency, group = "COALESCE(f.currency, %d)" % total, "ROLLUP (f.currency)"
    return (
        "CREATE TEMP TABLE q1 AS\n"
        "SELECT a.anc AS account, p.anc AS period, o.anc AS org, d.anc AS product, {cur} AS currency,\n"
        "       SUM(f.value * (a.sign * p.sign * o.sign * d.sign)) AS value\n"
        "FROM fact f\n"
        "JOIN c_account a ON a.leaf = f.account\n"
        "JOIN c_period p ON p.leaf = f.period AND p.tclass = a.tclass\n"
        "JOIN c_org o ON o.leaf = f.org\n"
        "JOIN c_product d ON d.leaf = f.product\n"
        "GROUP BY a.anc, p.anc, o.anc, d.anc, {grp};\n").format(cur=currency, grp=group)


CHECK = "SELECT count(*), sum(value), sum(abs(value)) FROM q1;\n"
DROP = "DROP TABLE q1;\n"
EXPORT = (
    "SELECT ma.node_id AS \"ACCOUNT\", mp.node_id AS \"PERIOD\", mo.node_id AS \"ORG\", "
    "md.node_id AS \"PRODUCT\", mc.node_id AS \"CURRENCY\", q.value AS \"VALUE\" "
    "FROM q1 q JOIN m_account ma ON ma.member = q.account JOIN m_period mp ON mp.member = q.period "
    "JOIN m_org mo ON mo.member = q.org JOIN m_product md ON md.member = q.product "
    "JOIN m_currency mc ON mc.member = q.currency ORDER BY 1, 2, 3, 4, 5\n")


def write_sql(data_dir, out_dir):
    with open(os.path.join(data_dir, "meta.json")) as f:
        meta = json.load(f)
    os.makedirs(out_dir, exist_ok=True)
    data = os.path.abspath(data_dir)
    files = {"load_pg.sql": load_pg(data, meta), "load_duckdb.sql": load_duckdb(data, meta),
             "prepare.sql": prepare(meta), "q1.sql": q1(flat_total(data_dir, meta)), "check.sql": CHECK,
             "drop.sql": DROP, "export.sql": EXPORT}
    for name, text in files.items():
        with open(os.path.join(out_dir, name), "w") as f:
            f.write(text)
    return {name: os.path.join(out_dir, name) for name in files}


def main():
    ap = argparse.ArgumentParser(description="Writes the SQL oracle of the consolidation benchmark.")
    ap.add_argument("--data", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    for path in write_sql(args.data, args.out).values():
        print(path)


if __name__ == "__main__":
    main()
