#!/usr/bin/env python3
# Reference for the guitar soundboards: the high-pass, the two body resonators and the px1 line
# losses designed here from their formulas, compared with the module's coefficients by
# scipy.signal.freqz. Prints the largest difference in dB over 20 Hz .. 20 kHz (where the design
# is above -100 dB).
#   soundboard_reference.py highpass <rate> <g> <b0> <b1> <b2> <a1> <a2>
#   soundboard_reference.py body <rate> <g> <kb> <amp> <L0> <resonator 1|2> <b0> <b1> <b2> <a1> <a2>
#   soundboard_reference.py loss <rate> <L> <kp> <tone> <d0> <d1> <d2> <d3> <p1> <p2> <p3>
import sys

import numpy as np
from scipy import signal


def deviation(b, a, rb, ra, rate):
    # The module's coefficients are floats (nine digits bring them back exactly); the design is
    # held in single precision too (normalised), the best a float filter can do.
    b = np.float32(b).astype(float)
    a = np.float32(a).astype(float)
    rb = np.float32(np.array(rb) / ra[0]).astype(float)
    ra = np.float32(np.array(ra) / ra[0]).astype(float)
    f = np.geomspace(20.0, min(20000.0, rate / 2 * 0.999), 3000)
    _, h = signal.freqz(b, a, worN=f, fs=rate)
    _, r = signal.freqz(rb, ra, worN=f, fs=rate)
    hdb = 20 * np.log10(np.abs(h) + 1e-300)
    rdb = 20 * np.log10(np.abs(r) + 1e-300)
    sel = rdb > -100
    return float(np.max(np.abs(hdb[sel] - rdb[sel])))


mode, rate = sys.argv[1], float(sys.argv[2])
v = [float(x) for x in sys.argv[3:]]
if mode == "highpass":
    g = v[0]
    w = 1256.6371 * g / rate  # 2 pi 200 g, as the design writes it
    alpha = 1.4 * np.sin(w)
    c = np.cos(w)
    rb = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
    ra = [1 + alpha, -2 * c, 1 - alpha]
    print(repr(deviation(v[1:4], [1, v[4], v[5]], rb, ra, rate)))
elif mode == "body":
    g, kb, amp, l0, which = v[0], v[1], v[2], v[3], int(v[4])
    centre = 187.0 if which == 1 else 97.0
    o = centre * 0.04 * g + kb
    omega = (1174.9557 if which == 1 else 609.469) * g  # 2 pi 187 g and 2 pi 97 g, as the design writes them
    radius = np.hypot(o, omega)
    w = radius / rate
    alpha = np.sin(w) * o / radius
    gain = 0.4 * rate / l0
    b0 = amp * gain * np.sin(w) / (2 * radius)
    rb = [b0, 0.0, -b0]
    ra = [1 + alpha, -2 * np.cos(w), 1 - alpha]
    print(repr(deviation(v[5:8], [1, v[8], v[9]], rb, ra, rate)))
else:
    length, kp, tone = v[0], v[1], v[2]
    d = np.exp(-kp * length / rate)
    sections = []
    q_previous = 1.0
    for f in (200.0, 2000.0, 10000.0):
        e = np.exp(-f * tone * length / rate)
        q = e / (q_previous * q_previous)  # q1 = e1, q2 = e2 / q1^2, q3 = e3 / (q2^2 q1^2)
        q_previous *= q
        t = np.tan(np.pi * f / rate)
        sections.append(([q * (q + t), q * (t - q)], [q * t + 1, q * t - 1]))
    f = np.geomspace(20.0, min(20000.0, rate / 2 * 0.999), 3000)
    r = np.full(len(f), d, dtype=complex)
    for b, a in sections:
        r *= signal.freqz(b, a, worN=f, fs=rate)[1]
    _, h = signal.freqz(np.float32(v[3:7]).astype(float), np.float32([1, v[7], v[8], v[9]]).astype(float), worN=f, fs=rate)
    hdb = 20 * np.log10(np.abs(h) + 1e-300)
    rdb = 20 * np.log10(np.abs(r) + 1e-300)
    print(repr(float(np.max(np.abs(hdb - rdb)))))
