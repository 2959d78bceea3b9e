#!/usr/bin/python3
"""Independent reference for the three-point reader's weights.

For j = 0 .. 63 and t = j / 64, fits scipy.interpolate.lagrange through the nodes -0.5, 0.5 and
1.5 with one unit value at a time, evaluates each basis polynomial at t and prints one line per j:
    k0 k1 k2
"""
import numpy as np
from scipy.interpolate import lagrange

nodes = np.array([-0.5, 0.5, 1.5])
for j in range(64):
    t = j / 64.0
    weights = [lagrange(nodes, np.eye(3)[i])(t) for i in range(3)]
    print(" ".join("%.17g" % w for w in weights))
