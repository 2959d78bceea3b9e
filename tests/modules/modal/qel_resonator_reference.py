#!/usr/bin/env python3
"""Independent references for the two-object resonator.

membrane N               ratios of the sorted Bessel-zero candidates (orders 0..K-1, zeros 1..K,
                         K = floor(sqrt(N)) + 3) from scipy.special.jn_zeros
tube CLOSED SR T TONE    the first three resonances (Hz) of the tube loop at pitch 0: two delay
                         lines, the Lagrange interpolator, the one-pole loss filter and the gain
"""
import sys
import numpy as np
from scipy import special


def membrane(n):
    k = int(np.floor(np.sqrt(n))) + 3
    zeros = sorted(z for order in range(k) for z in special.jn_zeros(order, k))
    print(" ".join("%.9g" % (z / zeros[0]) for z in zeros[:n]))


def tube(closed, sr, decay, tone):
    f0 = 261.62
    wc = 2.0 ** (2 * tone + 2) * 2 * np.pi * f0 / sr
    alpha, beta = wc / (1 + wc), 1 / (1 + wc)
    length = sr / (4 * f0) if closed else sr / (2 * f0)
    g = 10 ** (-6 * length / (decay * sr))
    if not closed:
        g = -g
    d = int(np.floor(length - 0.75))
    x = 2 * (length - 0.75 - d)
    p = x + 1.5 if x < 1 else x + 0.5
    w = [(p - 1) * (p - 2) * (p - 3) * (p - 4) / 24, -p * (p - 2) * (p - 3) * (p - 4) / 6,
         p * (p - 1) * (p - 3) * (p - 4) / 4, -p * (p - 1) * (p - 2) * (p - 4) / 6,
         p * (p - 1) * (p - 2) * (p - 3) / 24]
    wt = w + [0.0] if x < 1 else [0.0] + w
    freqs = np.arange(20.0, 8 * f0, 0.01)
    z1 = np.exp(-1j * 2 * np.pi * freqs / sr)
    interp = sum(c * z1 ** j for j, c in enumerate(wt))
    loss = alpha / (1 - beta * z1)
    h = np.abs(1.0 / (1.0 + g * loss * interp * z1 ** (2 * d)))
    peaks = [i for i in range(1, len(h) - 1) if h[i] > h[i - 1] and h[i] >= h[i + 1]]
    print(" ".join("%.6f" % freqs[i] for i in peaks[:3]))


if __name__ == "__main__":
    if sys.argv[1] == "membrane":
        membrane(int(sys.argv[2]))
    else:
        tube(sys.argv[2] == "1", float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]))
