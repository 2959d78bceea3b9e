#!/usr/bin/python3
"""The distortion's oversampling chain on small signals, with scipy.signal.upfirdn.

distortion_reference.py FILE [FILE ...]
    FILE: the chain's input, one sample a line. Prints per file the chain's output, one value a line: up by
    4 with h, up by 2 with g, down by 2 with g and down by 4 with h, each decimator keeping the
    last output of its group (phase 1 of 2, phase 3 of 4). h keeps 0.0658195 at index 9 and 10.
"""
import sys

import numpy as np
from scipy import signal

half = [-0.0010077, -0.0031704, -0.0062863, -0.009368, -0.0106834, -0.0080657, 0.0005021,
        0.0161764, 0.0386403, 0.0658195, 0.0658195, 0.1189099, 0.1359387, 0.142]
h = np.array(half + half[-2::-1])
g = np.array([0.001492062, 0.044078287, 0.17841773, 0.32773194,
              0.32773194, 0.17841773, 0.044078287, 0.001492062])
assert len(h) == 27 and h[9] == h[10] == 0.0658195

for path in sys.argv[1:]:
    x = np.array([float(v) for v in open(path).read().split()])
    n = len(x)
    up = signal.upfirdn(g, signal.upfirdn(h, x, up=4), up=2)[:8 * n]
    middle = signal.upfirdn(g, up)[1:8 * n:2]
    out = signal.upfirdn(h, middle)[3:4 * n:4]
    print("\n".join("%.12g" % v for v in out))
