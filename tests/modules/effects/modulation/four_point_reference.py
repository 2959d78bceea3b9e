#!/usr/bin/python3
"""Independent reference for the four-point read's weights.

Takes fractions t on the command line. For each, builds the Lagrange basis polynomials on the nodes
-1, 0, 1 and 2 with scipy.interpolate.lagrange and prints their values at t, one line per fraction:
    w(-1) w(0) w(1) w(2)
"""
import sys

import numpy as np
from scipy.interpolate import lagrange

NODES = np.array([-1.0, 0.0, 1.0, 2.0])

for text in sys.argv[1:]:
    t = float(text)
    weights = [lagrange(NODES, np.eye(4)[k])(t) for k in range(4)]
    print(" ".join("%.9g" % w for w in weights))
