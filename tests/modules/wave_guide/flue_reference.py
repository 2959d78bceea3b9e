#!/usr/bin/python3
"""Independent references for the flute and organ tests (numpy and scipy, double precision).

    tone FILE FS
        FILE holds float32 samples of a held note. The fundamental (the lowest spectral peak with
        at least a tenth of the strongest one's magnitude, between 50 Hz and 5 kHz), then for
        k = 2, 3, 4 the peak within k f0 +- 3 % and its magnitude relative to the fundamental's:
        "f0", then "f ratio" per line.

    resonance FILE FS
        The lowest spectral peak (at least 5 % of the strongest between 50 Hz and 3 kHz) of an air
        column rung by an impulse.

    jet_cells FS H B ROW,COLUMN ...
        The jet filter cell (b0 a1 a2) of each row and column: A w s / (s^2 + w s + w^2) mapped by
        scipy's bilinear transform prewarped at w, with w and A from the jet's distance polynomial.
"""
import sys

import numpy as np
from scipy import signal


def spectrum(path, tail):
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)
    x = x[-tail:] if tail else x
    return np.abs(np.fft.rfft(x * np.hanning(len(x)))), len(x)


def refine(s, i):
    y0, y1, y2 = np.log(s[i - 1 : i + 2] + 1e-300)
    return i + 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2)


def peaks(s, lo, hi, share):
    strongest = s[lo:hi].max()
    return [j for j in range(lo, hi) if s[j] > s[j - 1] and s[j] >= s[j + 1] and s[j] >= share * strongest]


def tone(args):
    fs = float(args[1])
    s, n = spectrum(args[0], 1 << 16)
    b = fs / n
    found = peaks(s, int(50 / b), int(5000 / b), 0.1)
    f0 = refine(s, found[0]) * b
    print("%.4f" % f0)
    for k in (2, 3, 4):
        lo, hi = int(k * f0 * 0.97 / b), int(k * f0 * 1.03 / b) + 1
        i = lo + int(np.argmax(s[lo:hi]))
        print("%.4f %.6g" % (refine(s, i) * b, s[i] / s[found[0]]))


def resonance(args):
    fs = float(args[1])
    s, n = spectrum(args[0], 0)
    b = fs / n
    print("%.4f" % (refine(s, peaks(s, int(50 / b), int(3000 / b), 0.05)[0]) * b))


def jet_cells(args):
    fs, h, bc = (float(v) for v in args[:3])
    for cell in args[3:]:
        row, column = (int(v) for v in cell.split(","))
        w = 0.001 + 0.0001 * row
        e = (0.1327693 - 4.4934888 * w + w * w * (7136.104 + w * (-1193635.5 + w * (89756848 + w * (-3.2510154e9 + w * 4.598702e10)))))
        p = np.polyval([-4347.72295782346, 21998.7665730302, -44052.2107227077, 45099.346665405, -25252.2060838067,
                        6709.031322928, 0.6651572295], e)
        g = 1.0 - np.cosh(0.004 * p)
        omega = (column + 1) * e / (h * bc)
        amp = abs(g / omega)
        k = omega / (2.0 * np.tan(omega / (2.0 * fs)))
        bz, az = signal.bilinear([amp * omega, 0.0], [1.0, omega, omega * omega], fs=k)
        # Scaled so that the denominator's first coefficient is 1, as the cells are used.
        print("%.9g %.9g %.9g %.9g" % (bz[0] / az[0], bz[2] / az[0], az[1] / az[0], az[2] / az[0]))


if __name__ == "__main__":
    {"tone": tone, "resonance": resonance, "jet_cells": jet_cells}[sys.argv[1]](sys.argv[2:])
