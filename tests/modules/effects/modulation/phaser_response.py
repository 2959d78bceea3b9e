#!/usr/bin/python3
"""Independent reference for the phaser's response with a still LFO.

Reads one case per line from the file named on the command line:
    a feedback depth w1 w2 ...
(a the all-pass coefficient, w the angular frequencies in radians per sample). Builds
H(z) = (1 - d) + d A^4 / (1 - fb z^-1 A^4) with A(z) = (a + z^-1) / (1 + a z^-1) as polynomials in
z^-1 and evaluates it with scipy.signal.freqz. Prints one line per case: re im re im ...
"""
import sys

import numpy as np
from scipy.signal import freqz

for line in open(sys.argv[1]):
    values = [float(v) for v in line.split()]
    if not values:
        continue
    a, fb, d = values[:3]
    w = np.array(values[3:])
    num = np.array([1.0])
    den = np.array([1.0])
    for _ in range(4):
        num = np.convolve(num, [a, 1.0])
        den = np.convolve(den, [1.0, a])
    loop = np.zeros(len(num) + 1)
    loop[: len(den)] += den
    loop[1:] -= fb * num
    b = (1.0 - d) * loop
    b[: len(num)] += d * num
    _, h = freqz(b, loop, worN=w)
    print(" ".join("%.17g %.17g" % (v.real, v.imag) for v in h))
