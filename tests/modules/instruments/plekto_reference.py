#!/usr/bin/env python3
# Reference for the guitar family's equaliser and low cut: the Audio EQ Cookbook designs written
# out here from their formulas, compared by scipy.signal.freqz.
#   plekto_reference.py section <rate> <kind> <hz> <gain> <q> <b0> <b1> <b2> <a0> <a1> <a2>
#     the largest difference in dB over 20 Hz .. 20 kHz between the given coefficients and the
#     design (kind highpass, lowshelf, highshelf or simplepeak) held in single precision, the best
#     a float section can do, where the design is above -80 dB
#   plekto_reference.py chain <rate> <freqs,...> <kind> <hz> <gain> <q> [<kind> <hz> <gain> <q> ...]
#     the response in dB of the designs in series at each frequency
import sys

import numpy as np
from scipy import signal


def design(kind, hz, gain, q, rate):
    w = 2 * np.pi * hz / rate
    s, c = np.sin(w), np.cos(w)
    alpha = s / (2 * q)
    if kind == "highpass":
        return [(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + alpha, -2 * c, 1 - alpha]
    if kind == "simplepeak":
        return [1 + gain * alpha, -2 * c, 1 - gain * alpha], [1 + alpha, -2 * c, 1 - alpha]
    a = np.sqrt(gain)
    beta = 2 * np.sqrt(a) * alpha
    if kind == "lowshelf":
        b = [a * ((a + 1) - (a - 1) * c + beta), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - beta)]
        d = [(a + 1) + (a - 1) * c + beta, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - beta]
        return b, d
    if kind == "highshelf":
        b = [a * ((a + 1) + (a - 1) * c + beta), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - beta)]
        d = [(a + 1) - (a - 1) * c + beta, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - beta]
        return b, d
    raise SystemExit("unknown kind " + kind)


def db(h):
    return 20 * np.log10(np.abs(h) + 1e-300)


mode, rate = sys.argv[1], float(sys.argv[2])
if mode == "section":
    kind, hz, gain, q = sys.argv[3], float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
    coefficients = np.float32([float(v) for v in sys.argv[7:13]]).astype(float)  # floats, read back exactly
    rb, ra = design(kind, hz, gain, q, rate)
    rb, ra = np.float32(rb).astype(float), np.float32(ra).astype(float)
    f = np.geomspace(20.0, min(20000.0, rate / 2 * 0.999), 2000)
    _, h = signal.freqz(coefficients[0:3], coefficients[3:6], worN=f, fs=rate)
    _, r = signal.freqz(rb, ra, worN=f, fs=rate)
    sel = db(r) > -80
    print(repr(float(np.max(np.abs(db(h)[sel] - db(r)[sel])))))
else:
    freqs = [float(v) for v in sys.argv[3].split(",")]
    total = np.zeros(len(freqs))
    args = sys.argv[4:]
    for i in range(0, len(args), 4):
        b, a = design(args[i], float(args[i + 1]), float(args[i + 2]), float(args[i + 3]), rate)
        _, h = signal.freqz(b, a, worN=freqs, fs=rate)
        total += db(h)
    print(" ".join(repr(float(v)) for v in total))
