#!/usr/bin/env python3
# Reference for the Vessor filter: the largest difference in dB between a section's own
# coefficients and the cookbook design (Q 0.707) at its edge, over 20 Hz .. 20 kHz by
# scipy.signal.freqz, wherever the cookbook response lies above -60 dB.
# Usage: vessor_reference.py <rate> <lowpass|highpass> <edge Hz> <b0> <b1> <b2> <a0> <a1> <a2>
import sys

import numpy as np
from scipy import signal

rate = float(sys.argv[1])
kind = sys.argv[2]
edge = float(sys.argv[3])
b = [float(v) for v in sys.argv[4:7]]
a = [float(v) for v in sys.argv[7:10]]
w0 = 2 * np.pi * edge / rate
alpha = np.sin(w0) / (2 * 0.707)
c = np.cos(w0)
if kind == "lowpass":
    rb = [(1 - c) / 2, 1 - c, (1 - c) / 2]
else:
    rb = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
ra = [1 + alpha, -2 * c, 1 - alpha]
f = np.geomspace(20.0, min(20000.0, rate / 2 * 0.999), 2000)
_, h = signal.freqz(b, a, worN=f, fs=rate)
_, r = signal.freqz(rb, ra, worN=f, fs=rate)
db = 20 * np.log10(np.abs(h) + 1e-300)
rdb = 20 * np.log10(np.abs(r) + 1e-300)
sel = rdb > -60
print(repr(float(np.max(np.abs(db[sel] - rdb[sel])))))
