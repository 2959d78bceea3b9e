#!/usr/bin/python3
"""Independent references for the wahs, in double precision.

wah_reference.py response FILE
    FILE: cases, each a line "design f q gain rate n" followed by the module's impulse response,
    n samples one a line. Prints per case the largest difference in dB between the response's
    magnitude and gain times scipy.signal.freqz of the textbook design at f (biquad_reference.py),
    over 60 frequencies from 40 Hz to 0.45 rate where the reference lies above -60 dB.
wah_reference.py detector K N X [K N X ...]
    Per triple, the response of ten cascaded one-poles y = k x - (k - 1) y (scipy.signal.lfilter)
    to a step of height X held for N samples, one value a line.
"""
import math
import os
import sys

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "dsp"))
from biquad_reference import reference  # noqa: E402


def response(path):
    words = open(path).read().split()
    at = 0
    while at < len(words):
        design, f, q, gain, rate, n = words[at:at + 6]
        at += 6
        ir = np.array([float(v) for v in words[at:at + int(n)]])
        at += int(n)
        print("%.9g" % worst(design, float(f), float(q), float(gain), float(rate), ir))


def worst(design, f, q, gain, rate, ir):
    w = 2 * math.pi * f / rate
    b, a, _ = reference(design, [w, 0.0, q, 0.0])
    freqs = np.geomspace(40.0, 0.45 * rate, 60)
    _, href = signal.freqz(b, a, worN=freqs, fs=rate)
    _, hours = signal.freqz(ir, [1.0], worN=freqs, fs=rate)
    ref_db = 20 * np.log10(np.abs(gain * href))
    ours_db = 20 * np.log10(np.maximum(np.abs(hours), 1e-30))
    keep = ref_db > -60
    return np.max(np.abs(ref_db[keep] - ours_db[keep]))


def detector(k, n, x):
    y = np.full(n, x)
    for _ in range(10):
        y = signal.lfilter([k], [1.0, k - 1.0], y)
    for v in y:
        print("%.12g" % v)


if sys.argv[1] == "response":
    response(sys.argv[2])
else:
    for first in range(2, len(sys.argv), 3):
        detector(float(sys.argv[first]), int(sys.argv[first + 1]), float(sys.argv[first + 2]))
