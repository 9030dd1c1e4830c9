#!/usr/bin/env python3
"""Checks count_cells.py on a data set small enough to count by hand.

  python3 bench/consolidation/test_count_cells.py      (needs NumPy, as count_cells.py)
"""
import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import count_cells  # noqa: E402

HEADER = "MEMBER,NODE_ID,PARENT,LEVEL,SIGN,TYPE,DESCR\n"
# Three account roots: R (flows) over X and Y, Y ignored (999); C (closing balances) over Z and over V,
# a flow account whose own period roll-up climbs every parent; O (opening balances) over W.
MEMBERS = {
    "account.csv": ["R,,0,1,r", "X,R,1,1,r", "Y,R,1,999,r", "C,,0,1,c", "Z,C,1,1,c", "V,C,1,1,r", "O,,0,1,o",
                    "W,O,1,1,o"],
    "period.csv": ["Y1,,0,1,", "M1,Y1,1,1,", "M2,Y1,1,1,"],
    "org.csv": ["G,,0,1,", "E1,G,1,1,"],
    "product.csv": ["P,,0,1,"],
    "currency.csv": ["ALLCUR,,0,1,", "EUR,ALLCUR,1,1,"],
}
CELLS = ["X,M1,E1,P,EUR,1", "Y,M2,E1,P,EUR,2", "Z,M1,E1,P,EUR,4", "V,M1,E1,P,EUR,8", "W,M1,E1,P,EUR,16"]
# Counted by hand; every leaf cell reaches both organizations and both currencies (4 each):
#   X at M1: accounts X, R by months M1, Y1                         16
#   Y at M2: Y by M2, Y1 (8); R through the ignored edge by M2, Y1:
#            (R, Y1) comes from X already, (R, M2) only from Y        4 more, reached only through 999
#   Z at M1: Z, C by M1 alone (M1 is not Y1's last month)             8
#   V at M1: V by M1, Y1 (8); C by M1 (from Z already)                8
#   W at M1: W, O by M1, Y1 (M1 is Y1's first month)                 16
PEER, IGNORED = 16 + 8 + 8 + 8 + 16, 4


class CountCells(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.data = self.dir.name
        dims = []
        for name, rows in MEMBERS.items():
            with open(os.path.join(self.data, name), "w") as f:
                f.write(HEADER)
                for i, row in enumerate(rows):
                    node, parent, level, sign, letter = row.split(",")
                    f.write("%d,%s,%s,%s,%s,%s,%s\n" % (i, node, parent, level, sign, letter, node))
            dims.append({"name": name[:-4].upper(), "file": name})
        with open(os.path.join(self.data, "cells.csv"), "w") as f:
            f.write("ACCOUNT,PERIOD,ORG,PRODUCT,CURRENCY,VALUE\n" + "\n".join(CELLS) + "\n")
        with open(os.path.join(self.data, "meta.json"), "w") as f:
            json.dump({"dimensions": dims}, f)

    def tearDown(self):
        self.dir.cleanup()

    def test_counts_the_peer_cells_and_those_only_ignored_edges_reach(self):
        for chunk in (1, 1000):  # one account's pairs per chunk, and all in one
            with self.subTest(chunk=chunk):
                total, peer = count_cells.Counter(self.data, chunk, keep=False).count()
                self.assertEqual((total, peer), (PEER + IGNORED, PEER))

    def test_places_a_result_files_cells(self):
        result = os.path.join(self.data, "result.csv")
        with open(result, "w") as f:
            f.write("ACCOUNT,PERIOD,ORG,PRODUCT,CURRENCY,VALUE\n")
            f.write("R,Y1,G,P,ALLCUR,3\n")      # a peer cell
            f.write("R,M2,G,P,ALLCUR,0\n")      # only through the ignored edge, 0 as it must be
            f.write("R,M2,E1,P,EUR,2\n")        # only through the ignored edge, but not 0
            f.write("C,Y1,G,P,ALLCUR,4\n")      # no leaf reaches it (M1 is not Y1's last month)
        counter = count_cells.Counter(self.data, 1000, keep=True)
        counter.count()
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            count_cells.classify(counter, result)
        text = out.getvalue()
        self.assertRegex(text, r"peer cells +1 \(of %d; zero 0\)" % PEER)
        self.assertRegex(text, r"reached only through ignored edges +2 \(of %d; exactly 0: 1, not 0: 1\)" % IGNORED)
        self.assertRegex(text, r"cells no leaf reaches +1\n")
        self.assertRegex(text, r"counted cells missing from the file +%d\n" % (PEER + IGNORED - 3))


if __name__ == "__main__":
    unittest.main()
