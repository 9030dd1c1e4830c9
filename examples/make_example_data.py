#!/usr/bin/env python3
"""Writes the example data of this project: a small group ledger for the first half of 2025.

accounts.csv       the account hierarchy: NODE_ID, PARENT, DESCR, SIGN (+1 adds to the parent,
                   -1 subtracts), TYPE (R revenue, E expense, A asset, L liability, Q equity)
organizations.csv  the organisation hierarchy: NODE_ID, PARENT, DESCR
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
    ("BALANCE", "", "Balance sheet", 1, "A"),
    ("1000", "BALANCE", "Cash", 1, "A"),
    ("1200", "BALANCE", "Receivables", 1, "A"),
    ("2000", "BALANCE", "Payables", -1, "L"),
]
ORGANIZATIONS = [
    ("GROUP", "", "Voq Group"),
    ("NORTH", "GROUP", "Region North"),
    ("OSLO", "NORTH", "Voq Norge AS"),
    ("HAMBURG", "NORTH", "Voq Deutschland GmbH"),
    ("SOUTH", "GROUP", "Region South"),
    ("MILAN", "SOUTH", "Voq Italia Srl"),
    ("LYON", "SOUTH", "Voq France SAS"),
]
PERIODS = ["2025-01", "2025-02", "2025-03", "2025-04", "2025-05", "2025-06"]
# Typical monthly amount per leaf account (EUR).
SCALE = {"4000": 90000, "4100": 25000, "4900": 3000, "5000": 41000, "6000": 30000, "6100": 8000,
         "6200": 2500, "1000": 15000, "1200": 20000, "2000": 12000}
SIZE = {"OSLO": 0.8, "HAMBURG": 1.4, "MILAN": 1.0, "LYON": 0.6}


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
