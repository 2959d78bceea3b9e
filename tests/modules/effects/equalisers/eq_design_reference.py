#!/usr/bin/python3
"""Independent double-precision responses of the equalisers' band chains.

Reads one case per line from the file named on the command line:
    kind w q g [kind w q g ...] | w1 w2 ...
each band: its kind, its frequency in radians per sample, its Q and its gain (dB for the cookbook
peak and shelves, a linear factor for simple_peak and the first-order shelves). The bands run in
series. Writes one line per case: the real and imaginary parts of H at each frequency (scipy freqz).
"""
import math
import sys

import numpy as np
from scipy import signal


def band(kind, w, q, g):
    s, c = math.sin(w), math.cos(w)
    alpha = s / (2 * q)
    if kind == "lowpass":
        return [(1 - c) / 2, 1 - c, (1 - c) / 2], [1 + alpha, -2 * c, 1 - alpha]
    if kind == "highpass":
        return [(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + alpha, -2 * c, 1 - alpha]
    if kind == "simple_peak":  # the gain scales only the numerator's bandwidth term
        return [1 + g * alpha, -2 * c, 1 - g * alpha], [1 + alpha, -2 * c, 1 - alpha]
    if kind in ("first_order_lowshelf", "first_order_highshelf"):
        # Analog shelves with the corner at the geometric mean of pole and zero, prewarped:
        # fs = 0.5 makes s = (z - 1)/(z + 1), whose corner is tan(w/2).
        t, k = math.tan(w / 2), math.sqrt(g)
        if kind == "first_order_lowshelf":
            return signal.bilinear([1.0, k * t], [1.0, t / k], fs=0.5)
        return signal.bilinear([g, k * t], [1.0, k * t], fs=0.5)
    a = 10 ** (g / 40)
    if kind == "peak":
        return [1 + alpha * a, -2 * c, 1 - alpha * a], [1 + alpha / a, -2 * c, 1 - alpha / a]
    r = 2 * math.sqrt(a) * alpha
    if kind == "lowshelf":
        return ([a * ((a + 1) - (a - 1) * c + r), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - r)],
                [(a + 1) + (a - 1) * c + r, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - r])
    if kind == "highshelf":
        return ([a * ((a + 1) + (a - 1) * c + r), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - r)],
                [(a + 1) - (a - 1) * c + r, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - r])
    raise SystemExit("unknown band " + kind)


def main():
    for line in open(sys.argv[1]):
        if not line.strip():
            continue
        bands, freqs = line.split("|")
        words = bands.split()
        w = np.array([float(v) for v in freqs.split()])
        h = np.ones(len(w), dtype=complex)
        for i in range(0, len(words), 4):
            b, a = band(words[i], *(float(v) for v in words[i + 1:i + 4]))
            h *= signal.freqz(b, a, worN=w)[1]
        print(" ".join("%.12g %.12g" % (v.real, v.imag) for v in h))


main()
