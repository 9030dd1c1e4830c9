#!/usr/bin/python3
"""Writes library_expected.tsv: expected values of the numeric built-in functions.

The values come from SciPy, NumPy and mpmath, an implementation independent of the Boost.Math code the
library uses. The table is committed; the tests read it and need neither package. To remake it on
Debian (apt-get install python3-scipy python3-mpmath):

    /usr/bin/python3 tests/host/make_library_expected.py > tests/host/library_expected.tsv

Each line: function name, arguments separated by commas, expected value (17 significant digits) and
an optional relative tolerance. "." is a missing argument or a missing result (a domain error, or no
answer exists). A row with its own tolerance follows a comment line that says why the function can do
no better there. Finance, statistics and rounding come from exact rational arithmetic (fractions)
or mpmath at 50 digits. It was made with python3-scipy 1.10.1, python3-numpy 1.24.2 and
python3-mpmath 1.2.1 (Debian 12).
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


MISSING = None


def add(name, args, value, tol=None, why=None):
    """One row; value MISSING for a missing result, args MISSING for a missing argument."""
    if value is not MISSING:
        value = float(value)
        assert math.isfinite(value), (name, args, value)
    rows.append((name, args, value, tol, why))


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
# AIRY over its whole range, from mpmath at 60 digits: far left the phase 2/3 |x|^1.5 of the oscillation
# is large (8.8e7 at -259257.76), far right the result underflows.
saved_dps, mp.mp.dps = mp.mp.dps, 60
airy_rng = __import__("random").Random(81)
airy_points = [-259257.76075534942, -1e12, -12.0, -11.999, 11.999, 12.0, 104.0, 150.0]
airy_points += [-(10 ** airy_rng.uniform(1.08, 12)) for _ in range(24)]
airy_points += [airy_rng.uniform(12, 105) for _ in range(8)]
for x in airy_points:
    add("AIRY", [x], mp.airyai(mp.mpf(x)))
for x in (-1.2e12, -1e300):
    add("AIRY", [x], None, why="beyond -2^40 the phase 2/3 |x|^1.5 exceeds 7.7e17 and no 113-bit "
                               "arithmetic keeps a digit of its remainder by 2 pi: missing")
mp.mp.dps = saved_dps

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


# ---- edges of the elementary and special functions ----
mp.mp.dps = 50
M = MISSING
for name, f, xs in (
    ("EXP", mp.exp, (709.5, -745.0, 1e-300)),
    ("LOG", mp.log, (5e-324, 1e300, 1 + 2**-52)),
    ("SQRT", mp.sqrt, (5e-324, 1e300)),
    ("SIN", mp.sin, (1e300, 2**53)),
    ("COS", mp.cos, (1e22,)),
    ("SINH", mp.sinh, (710.0, 1e-300)),
    ("TANH", mp.tanh, (1e300, -20.0)),
    ("ATAN", mp.atan, (1e300,)),
    ("LOG2", mp.log(2) and (lambda x: mp.log(x, 2)), (2.0**-1074,)),
    ("GAMMA", mp.gamma, (171.5, 1e-300, -170.5)),
    ("LGAMMA", mp.loggamma, (1e300, 5e-324)),
    ("DIGAMMA", mp.digamma, (1e300, 1e-300)),
    ("TRIGAMMA", lambda x: mp.polygamma(1, x), (1e-150, 1e10)),
    ("ERFC", mp.erfc, (26.0, -6.0)),
    ("ERF", mp.erf, (1e-300, 6.0)),
):
    for x in xs:
        add(name, [x], f(mp.mpf(x)))
for name, args in (
    ("ABS", [M]), ("SQRT", [-1e-300]), ("LOG", [0.0]), ("LOG", [-0.0]), ("LOG10", [-5.0]), ("LOG2", [M]),
    ("ARSIN", [1.0000000000000002]), ("ARCOS", [-2.0]), ("EXP", [710.0]), ("COSH", [711.0]),
    ("SINH", [-711.0]), ("GAMMA", [0.0]), ("GAMMA", [-2.0]), ("GAMMA", [172.0]), ("GAMMA", [5e-324]),
    ("LGAMMA", [-1.0]), ("LGAMMA", [0.0]), ("DIGAMMA", [0.0]), ("DIGAMMA", [-3.0]), ("TRIGAMMA", [-1.0]),
    ("ERF", [M]), ("AIRY", [M]), ("MOD", [5.5, 0.0]), ("MOD", [M, 2.0]), ("ROUND", [3.0, 0.0]),
    ("ROUND", [3.0, -1.0]), ("ROUND", [M, 1.0]), ("BAND", [-1.0, 1.0]), ("BAND", [1.5, 1.0]),
    ("BOR", [4294967296.0, 0.0]), ("BLSHIFT", [1.0, 32.0]), ("BRSHIFT", [1.0, -1.0]), ("BNOT", [0.5]),
    ("BXOR", [M, 1.0]), ("CEIL", [M]), ("FLOOR", [M]), ("INT", [M]), ("FUZZ", [M]), ("SIGN", [M]),
):
    add(name, args, M)

# Whole-number functions and rounding, from exact rational arithmetic.
from fractions import Fraction as Q


def round_to(x, unit):
    """x to the nearest multiple of unit, halves away from 0 (unit a decimal text: its decimal value)."""
    u = Q(unit)
    q = Q(x) / u
    whole = math.floor(abs(q) + Q(1, 2))
    return float((1 if x >= 0 else -1) * whole * u)


for x, unit in ((1234.5678, "0.01"), (-2.5, "1"), (1e300, "1e-300"), (1e300, "3"), (5e-324, "1"),
                (2.0**53 + 2, "4"), (-1e15 - 0.5, "1"), (123456789.0, "1000")):
    add("ROUND", [x, float(unit)], round_to(x, unit))


def fuzz(x):
    """CEIL, FLOOR and INT first take a value within 1e-12 of a whole number as that number."""
    whole = round(Q(x))
    return whole if abs(Q(x) - whole) < Q(1e-12) else Q(x)


for x in (2.5, -2.5, -0.0, 1e300, 2.0**53 + 2, 5e-324, 3 - 1e-13, -7.000000001):
    add("ABS", [x], abs(x))
    add("FUZZ", [x], float(fuzz(x)))
    add("CEIL", [x], math.ceil(fuzz(x)))
    add("FLOOR", [x], math.floor(fuzz(x)))
    add("INT", [x], math.trunc(fuzz(x)))
    add("SIGN", [x], (x > 0) - (x < 0))
for a, b in ((10.0, 3.0), (-10.0, 3.0), (7.5, -2.0), (1e300, 7.0), (2.0**53 + 2, 10.0), (5e-324, 1.0), (0.3, 0.1)):
    # The remainder has the sign of a; one within 1e-12 |b| of 0 or of |b| counts as 0.
    qa, qb = Q(a), Q(b)
    r = qa - math.trunc(qa / qb) * qb
    near = Q(1e-12) * abs(qb)
    add("MOD", [a, b], 0 if abs(r) < near or abs(abs(r) - abs(qb)) < near else float(r))
for a, b in ((12, 10), (4294967295, 1), (0, 4294967295)):
    add("BAND", [float(a), float(b)], a & b)
    add("BOR", [float(a), float(b)], a | b)
    add("BXOR", [float(a), float(b)], a ^ b)
add("BNOT", [4294967295.0], 0)
add("BLSHIFT", [3.0, 31.0], (3 << 31) & 0xFFFFFFFF)
add("BRSHIFT", [4294967295.0, 31.0], 1)

# ---- distributions at their edges ----
for x in (-38.0, 1e-300, 38.0):
    add("PROBNORM", [x], mp.ncdf(x))
add("PROBIT", [1e-300], stats.norm.ppf(1e-300))
add("PROBIT", [0.5], 0)
add("PROBGAM", [1e-300, 0.5], mp.gammainc(0.5, 0, 1e-300, regularized=True))
add("PROBCHI", [1e-300, 1.0], mp.gammainc(0.5, 0, mp.mpf(1e-300) / 2, regularized=True))
add("POISSON", [1e-300, 0.0], mp.exp(-mp.mpf(1e-300)))
add("PROBBNML", [0.5, 2.0**53, 2.0**52], M)  # counts beyond 10^15
add("PROBBNML", [0.0, 5.0, 0.0], 1)
add("PROBBNML", [1.0, 5.0, 4.0], 0)
for name, args in (
    ("PROBNORM", [M]), ("PROBIT", [0.0]), ("PROBIT", [1.0]), ("PROBIT", [-0.5]), ("GAMINV", [0.5, -1.0]),
    ("GAMINV", [1.5, 2.0]), ("PROBGAM", [1.0, 0.0]), ("PROBBETA", [0.5, 0.0, 1.0]), ("BETAINV", [M, 1.0, 1.0]),
    ("POISSON", [-1.0, 2.0]), ("PROBNEGB", [0.0, 3.0, 1.0]), ("PROBCHI", [1.0, 2.0, -1.0]),
    ("PROBCHI", [1.0, 0.0]), ("CINV", [1.5, 2.0]), ("CINV", [0.5, 2.0, 2e6]), ("FINV", [0.5, 0.0, 1.0]),
    ("PROBF", [1.0, 2.0, 2e15]), ("PROBT", [1.0, 0.0]), ("TINV", [M, 3.0]), ("PROBHYPR", [10.0, 3.0, 20.0, 1.0]),
    ("PROBHYPR", [10.0, 3.0, 5.0, 1.0, 0.0]),
):
    add(name, args, M)


def ncf_cdf(x, n, d, nc):
    """The non-central F distribution as a Poisson mixture of incomplete beta functions."""
    x, n, d, half = mp.mpf(x), mp.mpf(n), mp.mpf(d), mp.mpf(nc) / 2
    z = n * x / (n * x + d)
    total, j, weight = mp.mpf(0), 0, mp.exp(-half)
    while True:
        term = weight * mp.betainc(n / 2 + j, d / 2, 0, z, regularized=True)
        total += term
        j += 1
        if j > half and term < mp.mpf(10) ** -40:
            return total
        weight *= half / j


def ncx2_cdf(x, k, nc):
    x, k, half = mp.mpf(x), mp.mpf(k), mp.mpf(nc) / 2
    total, j, weight = mp.mpf(0), 0, mp.exp(-half)
    while True:
        term = weight * mp.gammainc(k / 2 + j, 0, x / 2, regularized=True)
        total += term
        j += 1
        if j > half and term < mp.mpf(10) ** -40:
            return total
        weight *= half / j


def quantile(cdf, p, lo, hi):
    """Bisection in mpmath on an increasing cdf."""
    while cdf(hi) < p:
        hi *= 2
    lo, hi = mp.mpf(lo), mp.mpf(hi)
    for _ in range(200):
        mid = (lo + hi) / 2
        if cdf(mid) < p:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


mp.mp.dps = 40
add("FINV", [0.999, 10.0, 0.5, 10.0], quantile(lambda x: ncf_cdf(x, 10, 0.5, 10), mp.mpf("0.999"), 0, 1e6))
add("FINV", [0.01, 4.0, 12.0, 3.0], quantile(lambda x: ncf_cdf(x, 4, 12, 3), mp.mpf("0.01"), 0, 10))
add("PROBF", [1e4, 10.0, 0.5, 10.0], ncf_cdf(1e4, 10, 0.5, 10))
add("CINV", [0.999, 4.0, 3.0], quantile(lambda x: ncx2_cdf(x, 4, 3), mp.mpf("0.999"), 0, 100))
add("CINV", [0.001, 10.0, 50.0], quantile(lambda x: ncx2_cdf(x, 10, 50), mp.mpf("0.001"), 0, 100))
add("PROBCHI", [40.0, 4.0, 3.0], ncx2_cdf(40, 4, 3))

# ---- statistics, from exact rational arithmetic ----
mp.mp.dps = 50


def stats_rows(data):
    """The statistics of data (None for missing values) that are defined; the others are missing."""
    xs = [Q(x) for x in data if x is not None]
    args = [M if x is None else x for x in data]
    n = len(xs)
    add("N", args, n)
    add("NMISS", args, len(data) - n)
    if n == 0:
        for name in ("MIN", "MAX", "RANGE", "MEAN", "USS"):
            add(name, args, M)
        return
    add("MIN", args, float(min(xs)))
    add("MAX", args, float(max(xs)))
    fit = lambda q: abs(q) < Q(2) ** 1024 * (1 - Q(2) ** -54)
    rng = max(xs) - min(xs)
    add("RANGE", args, float(rng) if fit(rng) else M)
    mean = sum(xs) / n
    add("MEAN", args, float(mean))
    uss = sum(x * x for x in xs)
    add("USS", args, float(uss) if fit(uss) else M)
    css = sum((x - mean) ** 2 for x in xs)
    if n >= 2:
        add("CSS", args, float(css) if fit(css) else M)
    var = css / (n - 1) if n >= 2 else None
    add("VAR", args, M if var is None or not fit(var) else float(var))
    sd = None if var is None else mp.sqrt(mp.mpf(var.numerator) / var.denominator)
    add("STD", args, M if sd is None else sd)
    add("STDERR", args, M if sd is None else sd / mp.sqrt(n))
    if n >= 2:
        add("CV", args, M if mean == 0 else 100 * sd / (mp.mpf(mean.numerator) / mean.denominator))
    m3 = sum((x - mean) ** 3 for x in xs)
    m4 = sum((x - mean) ** 4 for x in xs)
    if n < 3 or css == 0:
        add("SKEWNESS", args, M)
    else:
        s = mp.sqrt(mp.mpf(var.numerator) / var.denominator)
        add("SKEWNESS", args, mp.mpf(n) / ((n - 1) * (n - 2)) * (mp.mpf(m3.numerator) / m3.denominator) / s**3)
    if n < 4 or css == 0:
        add("KURTOSIS", args, M)
    else:
        k = Q(n * (n + 1), (n - 1) * (n - 2) * (n - 3)) * m4 / (var * var) - Q(3 * (n - 1) ** 2, (n - 2) * (n - 3))
        add("KURTOSIS", args, float(k))


for data in (
    [1, 2, 4, 7],
    [1e-300, 2e-300, 4e-300, 7e-300],
    [1e308, 1e308, -1e308],
    [1e200, -1e200, 1e200, 3],
    [0.1] * 10,
    [5e-324, 5e-324, 1e-323],
    [2.0**53, 2.0**53 + 2, 2.0**53 + 4],
    [1e300, -1e300],
    [None, 2.5, None, -4.0, 8.0, 1e-5],
    [None, None],
    [3.0],
    [-0.0, 0.0, 0.0, -0.0],
):
    stats_rows(data)
add("ORDINAL", [2.0, 1e300, M, -1e300], -1e300)
add("ORDINAL", [1.0, M, 5.0], M)
add("ORDINAL", [0.0, 1.0], M)
add("ORDINAL", [M, 1.0], M)

# ---- interest and cash flows, in mpmath at 50 digits ----
mp.mp.dps = 50
F = mp.mpf


def mp_root(f, lo, hi):
    lo, hi = F(lo), F(hi)
    flo = f(lo)
    for _ in range(400):
        mid = (lo + hi) / 2
        if (f(mid) < 0) == (flo < 0):
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def mort_payment(a, r, n):
    a, r, n = F(a), F(r), F(n)
    return a / n if r == 0 else a * r / (1 - (1 + r) ** -n)


def saving_total(p, r, n):
    p, r, n = F(p), F(r), F(n)
    return p * n if r == 0 else p * (1 + r) * ((1 + r) ** n - 1) / r


for a, r, n in ((100.0, 0.05, 2.0), (0.0, 0.01, 1e6), (1e-300, 0.01, 1e5), (-100.0, 0.05, 2.0), (100.0, 1e-9, 10.0),
                (100.0, -0.5, 3.0), (1e300, 0.1, -5000.0)):
    f = F(a) * (1 + F(r)) ** F(n)
    add("COMPOUND", [a, M, r, n], f)
    if a != 0:
        fd = float(f)
        add("COMPOUND", [M, fd, r, n], F(fd) / (1 + F(r)) ** F(n))
        add("COMPOUND", [a, fd, M, n], (F(fd) / F(a)) ** (1 / F(n)) - 1)
        add("COMPOUND", [a, fd, r, M], mp.log(F(fd) / F(a)) / mp.log(1 + F(r)))
for args in ([100.0, M, M, 2.0], [100.0, 1.0, 0.05, 2.0], [100.0, M, -1.0, 2.0], [100.0, -110.0, M, 2.0],
             [100.0, 110.0, 0.0, M], [100.0, 110.0, M, 0.0], [M, M, M, M]):
    add("COMPOUND", args, M)

for a, p, n in ((5000.0, 50.0, 1e6), (250000.0, 375000.0, 1e6), (1e3, 1e308, 2.0)):
    add("MORT", [a, p, M, n], mp_root(lambda r: mort_payment(a, r, n) - p, 0, F(p) / F(a)))
for a, r, n in ((1000.0, 0.1, 2.0), (1000.0, 0.01, 1e6), (1000.0, 0.0, 4.0), (1000.0, -0.5, 3.0), (1e300, 2.0, 3.0)):
    p = mort_payment(a, r, n)
    add("MORT", [a, M, r, n], p)
    pd = float(p)
    add("MORT", [M, pd, r, n], F(pd) / mort_payment(1, r, n))
    if r != 0:
        left = 1 - F(a) * F(r) / F(pd)  # 0 or less: the payments never pay the amount off
        add("MORT", [a, pd, r, M], -mp.log(left) / mp.log(1 + F(r)) if left > 0 else M)
    if r > 0:
        add("MORT", [a, pd, M, n], mp_root(lambda x: mort_payment(a, x, n) - F(pd), 0, F(pd) / F(a)))
add("MORT", [M, 10.0, 0.01, 1e6], F(10) / mort_payment(1, 0.01, 1e6))
p9 = float(mort_payment(1000, 1e-9, 10))
add("MORT", [1000.0, M, 1e-9, 10.0], mort_payment(1000, 1e-9, 10))
add("MORT", [1000.0, p9, 1e-9, M], -mp.log(1 - F(1000) * F(1e-9) / F(p9)) / mp.log(1 + F(1e-9)))
add("MORT", [1000.0, p9, M, 10.0], mp_root(lambda x: mort_payment(1000, x, 10) - F(p9), 0, 1),
    tol=2e-7, why="a rate near 0 hangs on the last bits of the payment: an ulp of p moves it by "
                  "2.2e-16 / (r (n + 1) / 2) relative, 4e-8 here")
for args in ([1000.0, 100.0, M, 2.0], [1000.0, 50.0, 0.1, M], [1000.0, M, 0.1, 0.0], [1000.0, M, -1.0, 5.0],
             [1000.0, M, M, 2.0], [0.0, 10.0, M, 5.0]):
    add("MORT", args, M)
add("MORT", [1000.0, 500.0, M, 2.0], 0)
# The term where the payment barely exceeds the interest a r: 1 - a r / p loses its digits, p - a r
# does not.
for a, r, over in ((250000.0, 1.5, 0.00000043237), (1000.0, 0.05, 1e-9), (1e-200, 0.5, 1e-216), (3e250, 1e-6, 1e238),
                   (1000.0, -0.5, 1.0), (7.0, 0.25, 1e-14)):
    p = float(F(a) * F(r)) + over
    left = 1 - F(a) * F(r) / F(p)
    add("MORT", [a, p, r, M], -mp.log(left) / mp.log(1 + F(r)) if left > 0 else M)

for p, r, n in ((100.0, 0.1, 2.0), (1.0, 1e-9, 1e6), (50.0, -0.2, 4.0)):
    f = saving_total(p, r, n)
    fd = float(f)
    add("SAVING", [M, p, r, n], f)
    add("SAVING", [fd, M, r, n], F(fd) / saving_total(1, r, n))
    add("SAVING", [fd, p, r, M], mp.log(F(fd) * F(r) / (F(p) * (1 + F(r))) + 1) / mp.log(1 + F(r)))
    if r > 1e-6:
        add("SAVING", [fd, p, M, n], mp_root(lambda x: saving_total(p, x, n) - F(fd), -0.99, 10))
add("SAVING", [1e30, 1.0, M, 1.0], mp_root(lambda x: saving_total(1, x, 1) - F(1e30), 0, F(1e30)))
add("SAVING", [1e-9, 1.0, M, 5.0], mp_root(lambda x: saving_total(1, x, 5) - F(1e-9), -1, 0))
for args in ([M, 1.0, 0.01, 1e6], [100.0, 0.0, 0.1, M], [M, 1.0, -2.0, 3.0], [M, M, 0.1, 2.0]):
    add("SAVING", args, M)
# Roots on the ends of the solver's bracket: -0.5 and 1 where it starts, -0.75 and 2 after one step
# outwards; a negative rate reaches savings below the sum of the payments.
for f, p, n in ((75.0, 100.0, 2.0), (99.9755859375, 100.0, 12.0), (100.0, 100.0, 1e6), (31.25, 100.0, 2.0),
                (600.0, 100.0, 2.0), (1200.0, 100.0, 2.0)):
    add("SAVING", [f, p, M, n], mp_root(lambda x: saving_total(p, x, n) - F(f), -0.99, 10))
# MORT's bracket ends: rate 0 (the payments add up to the amount) and the payment over the amount,
# which a long enough term reaches.
add("MORT", [1000.0, 10.0, M, 100.0], 0)
add("MORT", [1000.0, 10.0, M, 1e6], mp_root(lambda r: mort_payment(1000, r, 1e6) - 10, 0, F(10) / 1000))


def npv(rate, freq, flows):
    rate, freq = F(rate), F(freq)
    d = mp.exp(-rate) if freq == 0 else (1 + rate) ** (-1 / freq)
    return sum(F(0 if c is None else c) * d**i for i, c in enumerate(flows))


for rate, freq, flows in ((0.1, 1.0, [-100.0, 60.0, 60.0]), (0.05, 12.0, [-1000.0] + [90.0] * 12),
                          (0.1, 0.0, [0.0, 1.0]), (0.1, 1.0, [None, 5.0]), (1e-9, 1.0, [-100.0, 50.0, 50.0]),
                          (-0.5, 2.0, [1.0, 1.0, 1.0])):
    args = [M if c is None else c for c in flows]
    add("NETPV", [rate, freq] + args, npv(rate, freq, flows))
    add("NPV", [rate * 100, freq] + args, npv(rate, freq, flows))
for args in ([M, 1.0, 1.0], [0.1, -1.0, 1.0], [-1.0, 1.0, 1.0, 2.0], [0.1, M, 1.0]):
    add("NETPV", args, M)
# Discount factors that underflow or overflow alone, next to flows that bring the product back.
for rate, freq, flows in ((1e298, 2.0, [0.0, 200.0, -1000.0, 1e300]), (1e298, 1.0, [1.0, 1e300, 1e300]),
                          (750.0, 0.0, [0.0, 1e300, 1e-300]), (-0.999999, 0.25, [1e-300, 1e-300, 5.0]),
                          (1e100, 0.5, [0.0, 1e250, 3.0])):
    add("NETPV", [rate, freq] + flows, npv(rate, freq, flows))
add("NPV", [1e300, 2.0, 0.0, 200.0, -1000.0, 1e300], npv(F(1e300) / 100, 2.0, [0.0, 200.0, -1000.0, 1e300]))


def irr(freq, flows):
    """The rate nearest 0 (there is one sign change in these flows)."""
    pv = lambda r: npv(r, freq, flows)
    lo, hi = F("-0.999"), F(1e6)
    return mp_root(pv, lo, hi) if freq else mp_root(pv, -10, 20)


for freq, flows in ((1.0, [-100.0, 110.0]), (1.0, [-100.0, 60.0, 60.0]), (2.0, [-100.0, 110.0]),
                    (0.0, [-100.0, 105.12710963760242]), (1.0, [-100.0, 100.0000001]), (1.0, [-1.0, 0.0, 0.0, 1e9]),
                    (4.0, [-100.0, 30.0, 30.0, 30.0, 30.0]), (1.0, [100.0, -150.0])):
    r = irr(freq, flows)
    add("INTRR", [freq] + flows, r)
    add("IRR", [freq] + flows, 100 * r)
for args in ([1.0, 100.0, 110.0], [M, -100.0, 110.0], [-1.0, -100.0, 110.0]):
    add("INTRR", args, M)
add("INTRR", [1.0, 0.0, 0.0], 0)  # every rate is a root: the one nearest 0
# Roots on the ends of the first steps of the search outwards from 0: 0 itself (flows that add up to
# 0), and flows whose root lies at the end of the first step, a continuous rate of 0.01.
add("INTRR", [1.0, -100.0, 100.0], 0)
add("IRR", [1.0, -100.0, 100.0], 0)
for freq, flows in ((0.0, [-1.0, math.exp(0.01)]), (0.0, [1.0, -math.exp(0.01)])):
    r = irr(freq, flows)
    add("INTRR", [freq] + flows, r)
    add("IRR", [freq] + flows, 100 * r)

# ---- depreciation, from exact rational arithmetic: fractional periods interpolate linearly ----


def accumulated(p, y, share):
    """The fraction written off by the end of period p; share(k) is that of whole period k."""
    p, y = Q(p), Q(y)
    if p <= 0:
        return Q(0)
    end = min(p, y)
    whole = math.floor(end)
    total = sum((share(k) for k in range(1, whole + 1)), Q(0))
    if end > whole:
        total += (end - whole) / min(Q(1), y - whole) * share(whole + 1)
    return total


def sl(p, y):
    return min(max(Q(p), Q(0)), Q(y)) / Q(y)


def syd(p, y):
    y = Q(y)
    digits = y * (y + 1) / 2
    return min(Q(1), accumulated(p, y, lambda k: (y - k + 1) / digits))


def db(p, y, rate):
    y, f = Q(y), max(Q(0), 1 - Q(rate) / Q(y))
    off = lambda k: Q(0) if k <= 0 else (Q(1) if k >= y else 1 - f**k)
    return accumulated(p, y, lambda k: off(k) - off(k - 1))


def dbsl(p, y, rate):
    y, rate, book, total = Q(y), Q(rate), Q(1), Q(0)
    for k in range(1, math.ceil(y) + 1):
        d = min(book, max(book * rate / y, book / max(y - k + 1, Q(1))))
        if k <= p:
            total += d
        book -= d
    return total


def tab(p, table):
    return accumulated(p, len(table), lambda k: Q(table[k - 1]) if 1 <= k <= len(table) else Q(0))


for p, v, y in ((2.5, 1000.0, 5.0), (4.0, -500.0, 5.0), (5.0, -500.0, 5.0), (0.5, 1000.0, 10.0), (7.0, 1000.0, 5.0),
                (-1.0, 1000.0, 5.0), (2.25, 1000.0, 2.5), (1.5, 1e300, 3.0)):
    for acc, dep, frac in (("DACCSL", "DEPSL", sl), ("DACCSYD", "DEPSYD", syd)):
        add(acc, [p, v, y], float(Q(v) * frac(p, y)))
        add(dep, [p, v, y], float(Q(v) * (frac(p, y) - frac(p - 1, y))))
for p, v, y, rate in ((0.5, 1000.0, 10.0, 2.0), (1.5, 1000.0, 10.0, 2.0), (10.0, 1000.0, 10.0, 2.0),
                      (2.0, -1000.0, 5.0, 2.0), (0.5, 1000.0, 1.0, 3.0), (4.75, 1000.0, 4.5, 1.5), (3.0, 1e300, 5.0, 2.0)):
    add("DACCDB", [p, v, y, rate], float(Q(v) * db(p, y, rate)))
    add("DEPDB", [p, v, y, rate], float(Q(v) * (db(p, y, rate) - db(p - 1, y, rate))))
for p, v, y, rate in ((3.0, 1000.0, 5.0, 2.0), (4.0, -1000.0, 5.0, 2.0), (5.0, 1000.0, 5.0, 2.0), (2.0, 1000.0, 3.5, 1.5)):
    add("DACCDBSL", [p, v, y, rate], float(Q(v) * dbsl(p, y, rate)))
    add("DEPDBSL", [p, v, y, rate], float(Q(v) * (dbsl(p, y, rate) - dbsl(p - 1, y, rate))))
for p, v, table in ((1.5, 1000.0, [0.4, 0.3, 0.3]), (2.5, -1000.0, [0.4, 0.3, 0.3]), (9.0, 1000.0, [0.5, 0.25])):
    add("DACCTAB", [p, v] + table, float(Q(v) * tab(p, table)))
    add("DEPTAB", [p, v] + table, float(Q(v) * (tab(p, table) - tab(p - 1, table))))
for name, args in (
    ("DEPSL", [1.0, 1000.0, 0.0]), ("DACCSL", [M, 1000.0, 5.0]), ("DACCSYD", [1.0, 1000.0, 2e6]),
    ("DEPSYD", [1.0, M, 5.0]), ("DACCDB", [1.0, 1000.0, 5.0, 0.0]), ("DEPDB", [1.0, 1000.0, -5.0, 2.0]),
    ("DACCDBSL", [2.5, 1000.0, 5.0, 2.0]), ("DEPDBSL", [1.0, 1000.0, 5.0, M]), ("DEPTAB", [1.0, 1000.0, 0.8, 0.3]),
    ("DACCTAB", [1.0, 1000.0, -0.1, 0.5]), ("DACCTAB", [1.0, M, 0.5]),
):
    add(name, args, M)

out = sys.stdout
out.write("# function\targuments\texpected\ttolerance (made by make_library_expected.py; '.' is missing)\n")


def text(x):
    return "." if x is MISSING else repr(float(x))


for name, args, value, tol, why in rows:
    if why:
        out.write("# %s %s: %s\n" % (name, ",".join(text(a) for a in args), why))
    fields = [name, ",".join(text(a) for a in args), "." if value is MISSING else "%.17g" % value]
    if tol:
        fields.append("%g" % tol)
    out.write("\t".join(fields) + "\n")
