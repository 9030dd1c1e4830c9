#!/usr/bin/python3
"""Writes library_expected.tsv: expected values of the numeric built-in functions.

The values come from SciPy, NumPy and mpmath, an implementation independent of the Boost.Math code the
library uses. The table is committed; the tests read it and need neither package. To remake it on
Debian (apt-get install python3-scipy python3-mpmath):

    /usr/bin/python3 tests/host/make_library_expected.py > tests/host/library_expected.tsv

Each line: function name, arguments separated by commas, expected value (17 significant digits).
It was made with python3-scipy 1.10.1 and python3-numpy 1.24.2 (Debian 12).
"""
import math
import sys

import mpmath as mp
import numpy as np
from scipy import special, stats

rows = []


def t_quantile(p, df):
    """The t quantile to 40 digits with mpmath: SciPy 1.10's stdtrit is only good to about 2e-9."""
    mp.mp.dps = 40
    tail = lambda x: mp.betainc(df / 2, 0.5, 0, df / (df + x * x), regularized=True) / 2
    target = min(p, 1 - p)
    x = mp.findroot(lambda x: tail(x) - target, abs(stats.t.ppf(p, df)))
    return float(x if p > 0.5 else -x)


def add(name, args, value):
    value = float(value)
    assert math.isfinite(value), (name, args, value)
    rows.append((name, args, value))


for x in (0.5, 1, 4.5, 10, -1.5, 30.25):
    add("GAMMA", [x], special.gamma(x))
for x in (0.5, 10, 100, 1e5, 3.75):
    add("LGAMMA", [x], special.gammaln(x))
for x in (1, 0.5, 10, -0.5, 123.4):
    add("DIGAMMA", [x], special.digamma(x))
    add("TRIGAMMA", [x], special.polygamma(1, x))
for x in (-2, 0.1, 0.5, 3):
    add("ERF", [x], special.erf(x))
for x in (-1, 0.5, 5, 20):
    add("ERFC", [x], special.erfc(x))
for x in (-5, -1, 0, 1, 5):
    add("AIRY", [x], special.airy(x)[0])

for x in (-3, 0, 1.96, 8, -20):
    add("PROBNORM", [x], stats.norm.cdf(x))
for p in (0.025, 0.5, 0.999, 1e-10):
    add("PROBIT", [p], stats.norm.ppf(p))
for x, a in ((2, 3), (0.5, 0.5), (10, 12)):
    add("PROBGAM", [x, a], stats.gamma.cdf(x, a))
for p, a in ((0.5, 3), (0.95, 0.5), (0.01, 10)):
    add("GAMINV", [p, a], stats.gamma.ppf(p, a))
for x, a, b in ((0.3, 2, 5), (0.9, 0.5, 0.5)):
    add("PROBBETA", [x, a, b], stats.beta.cdf(x, a, b))
for p, a, b in ((0.5, 2, 5), (0.1, 0.5, 0.5)):
    add("BETAINV", [p, a, b], stats.beta.ppf(p, a, b))
for m, n in ((2, 3), (10, 5), (0.5, 0), (4, 6.7)):
    add("POISSON", [m, n], stats.poisson.cdf(math.floor(n), m))
for p, n, m in ((0.3, 10, 2), (0.5, 20, 10)):
    add("PROBBNML", [p, n, m], stats.binom.cdf(m, n, p))
for p, n, m in ((0.5, 3, 2), (0.2, 5, 10)):
    add("PROBNEGB", [p, n, m], stats.nbinom.cdf(m, n, p))

add("PROBCHI", [3.84, 1], stats.chi2.cdf(3.84, 1))
add("PROBCHI", [10, 5], stats.chi2.cdf(10, 5))
add("PROBCHI", [10, 5, 2], stats.ncx2.cdf(10, 5, 2))
add("CINV", [0.95, 1], stats.chi2.ppf(0.95, 1))
add("CINV", [0.5, 10], stats.chi2.ppf(0.5, 10))
add("CINV", [0.9, 4, 3], stats.ncx2.ppf(0.9, 4, 3))
add("PROBF", [2, 5, 10], stats.f.cdf(2, 5, 10))
add("PROBF", [3, 2, 20, 1.5], stats.ncf.cdf(3, 2, 20, 1.5))
add("FINV", [0.95, 5, 10], stats.f.ppf(0.95, 5, 10))
add("FINV", [0.5, 3, 7, 2], stats.ncf.ppf(0.5, 3, 7, 2))
add("PROBT", [2, 10], stats.t.cdf(2, 10))
add("PROBT", [-1, 3], stats.t.cdf(-1, 3))
add("PROBT", [1.5, 8, 0.5], stats.nct.cdf(1.5, 8, 0.5))
add("TINV", [0.975, 10], t_quantile(0.975, 10))
add("TINV", [0.1, 3], t_quantile(0.1, 3))
add("TINV", [0.9, 8, 1], stats.nct.ppf(0.9, 8, 1))
add("PROBHYPR", [20, 7, 12, 4], stats.hypergeom.cdf(4, 20, 7, 12))
add("PROBHYPR", [50, 10, 20, 3, 2.0], stats.nchypergeom_fisher.cdf(3, 50, 10, 20, 2.0))
add("PROBHYPR", [30, 12, 9, 5, 0.5], stats.nchypergeom_fisher.cdf(5, 30, 12, 9, 0.5))

for data in ([1, 2, 3, 4, 10], [2.5, -1, 7, 7, 3.25, 0], [1e9 + 1, 1e9 + 2, 1e9 + 4, 1e9 + 8]):
    a = np.array(data, dtype=float)
    add("MEAN", data, a.mean())
    add("VAR", data, a.var(ddof=1))
    add("STD", data, a.std(ddof=1))
    add("STDERR", data, stats.sem(a))
    add("CSS", data, ((a - a.mean()) ** 2).sum())
    add("USS", data, (a**2).sum())
    add("CV", data, 100 * a.std(ddof=1) / a.mean())
    add("SKEWNESS", data, stats.skew(a, bias=False))
    add("KURTOSIS", data, stats.kurtosis(a, bias=False))
    add("RANGE", data, np.ptp(a))

for name, f, xs in (
    ("SQRT", np.sqrt, (2, 1e-300)),
    ("EXP", np.exp, (1, -700)),
    ("LOG", np.log, (10, 1e-300)),
    ("LOG10", np.log10, (1234.5,)),
    ("LOG2", np.log2, (3,)),
    ("SIN", np.sin, (1,)),
    ("COS", np.cos, (1,)),
    ("TAN", np.tan, (1,)),
    ("ARSIN", np.arcsin, (0.5,)),
    ("ARCOS", np.arccos, (-0.25,)),
    ("ATAN", np.arctan, (7,)),
    ("SINH", np.sinh, (2,)),
    ("COSH", np.cosh, (2,)),
    ("TANH", np.tanh, (0.5,)),
):
    for x in xs:
        add(name, [x], f(x))

out = sys.stdout
out.write("# function\targuments\texpected (made by make_library_expected.py)\n")
for name, args, value in rows:
    out.write("%s\t%s\t%s\n" % (name, ",".join(repr(float(a)) for a in args), "%.17g" % value))
