#!/usr/bin/env python3
"""Checks what the harness's result table records.

  python3 bench/harness/test_harness.py
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def row(key, system, threads, times, loads, span, check=None):
    return {"key": key, "system": system, "threads": threads, "times": times, "cpu": times, "loads": loads,
            "span": span, "peak_kib": 1024, "check": check, "outputs": [], "verdict": "unchecked"}


class ResultTable(unittest.TestCase):
    def test_names_machine_runs_loads_and_duckdb_scaling(self):
        # the runs span 2024-01-02 03:04:00 to 03:09:10 UTC
        rows = [row("duckdb1", "DuckDB", 1, [40.0, 60.0], [(1.0, 2.0), (2.5, 3.0)],
                    [(1704164645, 1704164700), (1704164800, 1704164860)], ("100", "5")),
                row("duckdbN", "DuckDB", 8, [10.0, 20.0], [(2.0, 2.5), (3.0, 4.0)],
                    [(1704164700, 1704164710), (1704164860, 1704164950)], ("100", "5")),
                row("ours", "ours", 8, [5.0, 6.0], [(0.5, 1.0), (4.0, 4.5)],
                    [(1704164640, 1704164645), (1704164945, 1704164950)])]
        harness.settle_rows(rows, {})
        table = harness.format_table(rows, "duckdb1", "DuckDB 1 thread")
        ours = next(line for line in table.splitlines() if line.startswith("| ours"))
        self.assertEqual([c.strip() for c in ours.split("|")][9], "-")  # no count measured: not "0"
        self.assertIn("load average (1 min) 0.5 to 4.5 on", table)
        self.assertIn("before and after each run, round by round: DuckDB (1 thread) 1.0 to 2.0, 2.5 to 3.0; "
                      "DuckDB (8 threads) 2.0 to 2.5, 3.0 to 4.0; ours (8 threads) 0.5 to 1.0, 4.0 to 4.5.", table)
        # medians 50 / 15; rounds 40 / 10 and 60 / 20
        self.assertIn("DuckDB on 8 threads ran 3.3 times as fast as on one (DuckDB-8 over DuckDB-1: medians, wall; "
                      "rounds 3.0 to 4.0)", table)
        self.assertRegex(table, r"Machine: .+, %d cores.*; runs from 2024-01-02 03:04:00 to 03:09:10 UTC; "
                         r"load average \(1 min\) now" % os.cpu_count())

    def test_no_scaling_without_both_duckdb_runs(self):
        rows = [row("duckdbN", "DuckDB", 8, [10.0], [(1.0, 1.0)], [(0, 1)], ("1", "1"))]
        harness.settle_rows(rows, {})
        self.assertNotIn("times as fast", harness.format_table(rows, "duckdbN", "DuckDB"))


if __name__ == "__main__":
    unittest.main()
