# Closed forms of the string machine's contacts, one answer per line of the file argv[1]:
#   "one k e q"                    -> the root F >= 0 of F = k (e + q F)^2 with e + q F > 0 (numpy),
#                                     0 when e <= 0
#   "two kf ka qf e1 e2 zsr f1 f2" -> the finger and anvil forces solving both contact equations
#                                     (scipy.optimize.fsolve from f1, f2)
import sys

import numpy as np
from scipy import optimize

for line in open(sys.argv[1]):
    words = line.split()
    v = [float(x) for x in words[1:]]
    if words[0] == "one":
        k, e, q = v
        if e <= 0:
            print("0")
            continue
        roots = np.roots([k * q * q, 2 * k * q * e - 1, k * e * e])
        good = [r.real for r in roots if abs(r.imag) < 1e-9 and r.real >= 0 and e + q * r.real > 0]
        print("%.17g" % min(good))
    else:
        kf, ka, qf, e1, e2, zsr, f1, f2 = v

        def residual(f):
            d1 = f[0] * qf + e1 + f[1] / zsr
            d2 = f[0] / zsr + e2 - f[1] / zsr
            r1 = kf * d1 * d1 - f[0] if d1 > 0 else -f[0]
            r2 = ka * d2 * d2 - f[1] if d2 > 0 else -f[1]
            return [r1, r2]

        s = optimize.fsolve(residual, [f1, f2], xtol=1e-13)
        print("%.17g %.17g" % (s[0], s[1]))
