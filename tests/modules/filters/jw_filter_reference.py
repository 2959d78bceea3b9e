#!/usr/bin/python3
"""Independent double-precision responses of the multimode voice filter's cookbook types.

Reads one case per line from the file named on the command line:
    type resp cutoff q fs fr0 fr1 ...
type 0 low-pass, 1 band-pass (constant skirt), 2 notch, 3 high-pass; resp 0 one section, 1 two
identical sections, whose low-pass and high-pass take sqrt(q); then the frequencies to answer at.
Writes one line per case: |H| in decibels at each frequency (scipy's freqz of the difference
equation whose coefficients come from the Audio EQ Cookbook formulas).
"""
import math
import sys

import numpy as np
from scipy import signal


def section(kind, w, q):
    w = min(max(w, 0.0006 * math.pi), 0.9 * math.pi)
    q = min(q, 100.0)
    s, c = math.sin(w), math.cos(w)
    alpha = s / (2 * q)
    a = [1 + alpha, -2 * c, 1 - alpha]
    b = [[(1 - c) / 2, 1 - c, (1 - c) / 2], [s / 2, 0.0, -s / 2], [1.0, -2 * c, 1.0],
         [(1 + c) / 2, -(1 + c), (1 + c) / 2]][kind]
    return b, a


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            parts = line.split()
            if not parts:
                continue
            kind, resp = int(parts[0]), int(parts[1])
            cutoff, q, fs = (float(v) for v in parts[2:5])
            freqs = np.array([float(v) for v in parts[5:]])
            if resp == 1 and kind in (0, 3):
                q = math.sqrt(q)
            b, a = section(kind, 2 * math.pi * cutoff / fs, q)
            h = signal.freqz(b, a, worN=freqs, fs=fs)[1]
            if resp == 1:
                h = h * h
            print(" ".join("%.9g" % (20 * math.log10(max(abs(v), 1e-30))) for v in h))


main()
