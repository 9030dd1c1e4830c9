#!/usr/bin/env python3
"""Writes the example data of this project: a small group ledger for the first half of 2025.

accounts.csv       the account hierarchy: NODE_ID, PARENT, DESCR, SIGN (+1 adds to the parent,
                   -1 subtracts), TYPE: the account-type letter (R revenue and E expense are flow
                   accounts, summed over periods; C balance-sheet accounts are close accounts,
                   whose quarter and half year take their last month)
organizations.csv  the organisation hierarchy: NODE_ID, PARENT, DESCR
hierarchy.csv      every dimension's hierarchy in the group form that _BUILD_FDB_ reads: per dimension
                   a dimension row (NODE_ID the name, TYPE its letter, SIGN the member count), the
                   members in hierarchy order (DESCR with one leading dot per level, NODE_ID, SIGN,
                   ACCTTYPE), a level-count row (SIGN = 1) and the two rows of that level entry
ledger.csv         postings: ACCOUNT, ORG, PERIOD, CURRENCY, AMOUNT (several per cell)

Deterministic: the same files on every run.
"""
import csv
import random

ACCOUNTS = [
    # node, parent, description, sign, type
    ("NET_INCOME", "", "Net income", 1, "R"),
    ("REVENUE", "NET_INCOME", "Revenue", 1, "R"),
    ("4000", "REVENUE", "Product sales", 1, "R"),
    ("4100", "REVENUE", "Service fees", 1, "R"),
    ("4900", "REVENUE", "Sales returns", -1, "R"),
    ("EXPENSES", "NET_INCOME", "Operating expenses", -1, "E"),
    ("5000", "EXPENSES", "Cost of goods sold", 1, "E"),
    ("6000", "EXPENSES", "Salaries", 1, "E"),
    ("6100", "EXPENSES", "Rent", 1, "E"),
    ("6200", "EXPENSES", "Travel", 1, "E"),
    ("BALANCE", "", "Balance sheet", 1, "C"),
    ("1000", "BALANCE", "Cash", 1, "C"),
    ("1200", "BALANCE", "Receivables", 1, "C"),
    ("2000", "BALANCE", "Payables", -1, "C"),
]
ORGANIZATIONS = [
    ("GROUP", "", "Voq Group"),
    ("NORTH", "GROUP", "Region North"),
    ("OSLO", "NORTH", "Voq Norge AS"),
    ("HAMBURG", "NORTH", "Voq Deutschland GmbH"),
    ("SOUTH", "GROUP", "Region South"),
    ("MILAN", "SOUTH", "Voq Italia Srl"),
    ("LYON", "SOUTH", "Voq France SARL"),
]
PERIODS = ["2025-01", "2025-02", "2025-03", "2025-04", "2025-05", "2025-06"]
# Typical monthly amount per leaf account (EUR).
SCALE = {"4000": 90000, "4100": 25000, "4900": 3000, "5000": 41000, "6000": 30000, "6100": 8000,
         "6200": 2500, "1000": 15000, "1200": 20000, "2000": 12000}
SIZE = {"OSLO": 0.8, "HAMBURG": 1.4, "MILAN": 1.0, "LYON": 0.6}
# The period hierarchy: the half year, its quarters, their months.
PERIOD_TREE = [("2025-H1", "", "First half of 2025"),
               ("2025-Q1", "2025-H1", "First quarter"), ("2025-01", "2025-Q1", "January"),
               ("2025-02", "2025-Q1", "February"), ("2025-03", "2025-Q1", "March"),
               ("2025-Q2", "2025-H1", "Second quarter"), ("2025-04", "2025-Q2", "April"),
               ("2025-05", "2025-Q2", "May"), ("2025-06", "2025-Q2", "June")]
CURRENCIES = [("EUR", "", "Euro")]
# A level entry: label colour, background, border colour (8 characters each), border style (6),
# border width (5); then the font.
LEVEL_ENTRY = ("BLACK   WHITE   GRAY    SOLID THIN ", "Sans 10")


def pre_order(nodes):
    """(node, level, row) in hierarchy order: every member followed by its children."""
    children = {}
    for row in nodes:
        children.setdefault(row[1], []).append(row)
    out = []

    def walk(parent, level):
        for row in children.get(parent, []):
            out.append((row[0], level, row))
            walk(row[0], level + 1)
    walk("", 0)
    return out


def hierarchy_rows():
    """The group form: one group per dimension, in the order of the FDB's dimensions."""
    rows = []
    groups = [("ACCOUNT", "A", [(n, p, d, s, t) for n, p, d, s, t in ACCOUNTS]),
              ("ORG", "O", [(n, p, d, 1, "") for n, p, d in ORGANIZATIONS]),
              ("PERIOD", "P", [(n, p, d, 1, "") for n, p, d in PERIOD_TREE]),
              ("CURRENCY", "C", [(n, p, d, 1, "") for n, p, d in CURRENCIES])]
    for name, letter, nodes in groups:
        members = pre_order(nodes)
        rows.append(["", name, len(members), letter, ""])
        for node, level, row in members:
            rows.append(["." * level + row[2], node, row[3], "", row[4]])
        rows.append(["", "", 1, "", ""])
        rows.append([LEVEL_ENTRY[0], "", "", "", ""])
        rows.append([LEVEL_ENTRY[1], "", "", "", ""])
    return rows


def main():
    rng = random.Random(2025)
    with open("accounts.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["NODE_ID", "PARENT", "DESCR", "SIGN", "TYPE"])
        w.writerows(ACCOUNTS)
    with open("organizations.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["NODE_ID", "PARENT", "DESCR"])
        w.writerows(ORGANIZATIONS)
    with open("hierarchy.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["DESCR", "NODE_ID", "SIGN", "TYPE", "ACCTTYPE"])
        w.writerows(hierarchy_rows())
    rows = []
    for org, size in SIZE.items():
        for period in PERIODS:
            for account, scale in SCALE.items():
                # Two or three postings per account and month; a few months lack travel.
                if account == "6200" and rng.random() < 0.3:
                    continue
                postings = 2 if rng.random() < 0.6 else 3
                total = scale * size * rng.uniform(0.85, 1.15)
                for k in range(postings):
                    part = round(total / postings * rng.uniform(0.7, 1.3), 2)
                    rows.append([account, org, period, "EUR", f"{part:.2f}"])
    with open("ledger.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["ACCOUNT", "ORG", "PERIOD", "CURRENCY", "AMOUNT"])
        w.writerows(rows)


if __name__ == "__main__":
    main()
