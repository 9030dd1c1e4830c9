#!/usr/bin/python3
"""Writes t_reference.csv: reference values of the t distribution numerics, from SciPy.

Run once (apt-get install python3-scipy) and commit the output; the tests read the table and
need no Python. Each line is `kind,arguments...,expected...` with 17 significant digits:

  prob,t_squared,df,P(|T| >= |t|)
  quantile,p,df,t with P(T <= t) = p
  beta,x,a,b,I_x(a, b),beta density at x
  inverse,alpha,p,q,x with I_x(p, q) = alpha
  lgamma,x,ln Gamma(x)
  lbeta,a,b,ln B(a, b)
  log1p,x,ln(1 + x)

The t values come from SciPy's t distribution, which stays accurate for any df. SciPy's beta
ratio and ln B lose digits when a parameter is large (1e-9 relative at 1e6), so their grids stop
at 1000 and 40; large parameters are covered through the t distribution lines.
"""
import math
import os
import sys

from scipy import special, stats

HERE = os.path.dirname(os.path.abspath(__file__))


def g(v):
    return "%.17g" % v


def main():
    rows = []
    for df in [1, 2, 3, 4, 5, 7, 10, 15, 20, 30, 50, 100, 1000, 100000, 2147483647]:
        for t in [0, 1e-6, 0.001, 0.1, 0.5, 1, 1.5, 2, 2.2281388519862744, 3, 5, 10, 30, 100, 1000, 1e6]:
            t_squared = t * t
            # Two tails of |t| = sqrt(t squared), straight from the t distribution.
            p = 2 * stats.t.sf(math.sqrt(t_squared), df)
            rows.append(["prob", g(t_squared), str(df), g(p)])
    for df in [0.5, 1, 1.5, 2, 3, 4, 5, 7, 10, 30, 100, 10000, 1e6]:
        for p in [0.0005, 0.001, 0.01, 0.025, 0.05, 0.1, 0.3, 0.4, 0.499, 0.4995, 0.49999, 0.5, 0.5000001,
                  0.5005, 0.5009, 0.6, 0.9, 0.95, 0.975, 0.99, 0.999, 0.9999]:
            rows.append(["quantile", g(p), g(df), g(stats.t.ppf(p, df))])
    shapes = [0.1, 0.5, 1, 2, 5, 14.5, 15, 50, 1000]
    for a in shapes:
        for b in shapes:
            for x in [1e-10, 0.001, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 0.999999]:
                rows.append(["beta", g(x), g(a), g(b), g(special.betainc(a, b, x)), g(stats.beta.pdf(x, a, b))])
    for p in [0.5, 1, 2, 5, 50, 500]:
        for q in [0.5, 1, 2, 5, 50, 500]:
            for alpha in [1e-8, 0.001, 0.05, 0.3, 0.5, 0.7, 0.95, 0.999]:
                rows.append(["inverse", g(alpha), g(p), g(q), g(special.betaincinv(p, q, alpha))])
    for x in [1e-300, 1e-10, 0.001, 0.1, 0.25, 0.5, 0.9, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 3.5, 7.3, 10.5, 14.99, 15,
              20, 100, 1e5, 1e15]:
        rows.append(["lgamma", g(x), g(special.gammaln(x))])
    for a in [0.01, 0.5, 1, 3, 14.9, 15, 40]:
        for b in [0.01, 0.5, 1, 3, 14.9, 15, 40]:
            rows.append(["lbeta", g(a), g(b), g(special.betaln(a, b))])
    for x in [-0.9, -0.5, -0.03125, -0.03, -1e-5, -1e-12, 0, 1e-12, 1e-5, 0.03, 0.03125, 0.04, 1, 1e10]:
        rows.append(["log1p", g(x), g(math.log1p(x))])
    out = os.path.join(HERE, "t_reference.csv")
    with open(out, "w") as f:
        f.write("# Written by make_t_reference.py from SciPy %s; do not edit.\n" % __import__("scipy").__version__)
        for r in rows:
            f.write(",".join(r) + "\n")
    print("wrote %d lines to %s" % (len(rows), out), file=sys.stderr)


if __name__ == "__main__":
    main()
