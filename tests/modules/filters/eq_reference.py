#!/usr/bin/python3
"""Independent double-precision responses of the equaliser bands.

Reads one case per line from the file named on the command line:
    kind order f fs q db fr0 fr1 ...
kind: lowshelf peak highshelf lowpass bandpass highpass magic; order as the band's "order" index
(0..5 for the band, 0..1 for the two-shelf equaliser); f the band frequency in Hz, fs the sample
rate, q the band Q, db the gain in decibels, then the frequencies to answer at.
Writes one line per case: |H| in decibels at each frequency, the sections of the cascade built
from the Audio EQ Cookbook forms and bilinear first-order prototypes, and scipy's freqz.
"""
import math
import sys

import numpy as np
from scipy import signal


def cookbook(kind, w, g, q):
    a_ = math.sqrt(g)
    s, c = math.sin(w), math.cos(w)
    alpha = s / (2 * q)
    if kind == "lowpass":
        return [(1 - c) / 2, 1 - c, (1 - c) / 2], [1 + alpha, -2 * c, 1 - alpha]
    if kind == "highpass":
        return [(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + alpha, -2 * c, 1 - alpha]
    if kind == "bandpass":
        return [s / 2, 0.0, -s / 2], [1 + alpha, -2 * c, 1 - alpha]  # constant skirt gain
    if kind == "peak":
        return ([1 + alpha * a_, -2 * c, 1 - alpha * a_], [1 + alpha / a_, -2 * c, 1 - alpha / a_])
    r = 2 * math.sqrt(a_) * alpha
    if kind == "lowshelf":
        return ([a_ * ((a_ + 1) - (a_ - 1) * c + r), 2 * a_ * ((a_ - 1) - (a_ + 1) * c),
                 a_ * ((a_ + 1) - (a_ - 1) * c - r)],
                [(a_ + 1) + (a_ - 1) * c + r, -2 * ((a_ - 1) + (a_ + 1) * c), (a_ + 1) + (a_ - 1) * c - r])
    if kind == "highshelf":
        return ([a_ * ((a_ + 1) + (a_ - 1) * c + r), -2 * a_ * ((a_ - 1) + (a_ + 1) * c),
                 a_ * ((a_ + 1) + (a_ - 1) * c - r)],
                [(a_ + 1) - (a_ - 1) * c + r, 2 * ((a_ - 1) - (a_ + 1) * c), (a_ + 1) - (a_ - 1) * c - r])
    raise ValueError(kind)


def first_order_shelf(kind, w, g, fs):
    # Analog shelves with the corner at the geometric mean of their pole and zero, prewarped.
    omega = 2 * fs * math.tan(w / 2)
    k = math.sqrt(g)
    if kind == "lowshelf":
        b, a = [1.0, k * omega], [1.0, omega / k]
    else:
        b, a = [g, k * omega], [1.0, k * omega]
    return signal.bilinear(b, a, fs)


SECTIONS_OF_ORDER = [1, 1, 2, 2, 3, 4]


def sections(kind, order, f, fs, q, db):
    w = 2 * math.pi * f / fs
    g = 10 ** (db / 20)
    if kind == "magic":
        lw, hw = 2 * math.pi * 125 / fs, 2 * math.pi * 3200 / fs
        if order == 0:
            return [first_order_shelf("highshelf", hw, max(g, 1), fs), first_order_shelf("lowshelf", lw, g, fs)]
        return [cookbook("highshelf", hw, max(g, 1), 0.707), cookbook("lowshelf", lw, g, 0.707)]
    if kind in ("lowshelf", "highshelf"):
        if order == 0:
            return [first_order_shelf(kind, w, g, fs)]
        return [cookbook(kind, w, g, q)]
    if kind == "peak":
        return [cookbook(kind, w, g, q)]
    n = SECTIONS_OF_ORDER[order]
    section_q = {2: q ** (0.5 if kind == "bandpass" else 1.189207), 3: math.sqrt(q), 4: q ** (1 / 3),
                 5: q ** 0.25}.get(order, q)
    out = [cookbook(kind, w, 1.0, section_q) for _ in range(n)]
    if kind != "bandpass" and order in (0, 2):
        if kind == "lowpass":
            k = 2 * math.pi * min(f, 7000) / fs
            out[0] = ([k], [1.0, k - 1])
        else:
            out[0] = ([1.0, -1.0], [1 + w / 2, w / 2 - 1])
    return out


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            parts = line.split()
            if not parts:
                continue
            kind, order = parts[0], int(parts[1])
            f, fs, q, db = (float(v) for v in parts[2:6])
            freqs = np.array([float(v) for v in parts[6:]])
            h = np.ones(len(freqs), dtype=complex)
            for b, a in sections(kind, order, f, fs, q, db):
                h *= signal.freqz(b, a, worN=freqs, fs=fs)[1]
            print(" ".join("%.9g" % (20 * math.log10(max(abs(v), 1e-30))) for v in h))


main()
