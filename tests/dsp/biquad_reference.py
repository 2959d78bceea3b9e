#!/usr/bin/python3
"""Independent double-precision reference for the ramped biquad's designs.

Reads one case per line from the file named on the command line:
    design p1 p2 p3 p4 b0 b1 b2 a0 a1 a2
(the design's float arguments, unused ones 0, then the coefficients the section produced).
Writes one line per case:
    r0 r1 r2 r3 r4  m0 m1 m2  h0 ... h15
r: the reference coefficients b0 b1 b2 a1 a2 divided by a0, from the textbook forms;
m: |H| of the section's own coefficients at DC, at the design frequency and at Nyquist (scipy);
h: the first 16 samples of the section's own impulse response (scipy lfilter, double precision).
"""
import math
import sys

import numpy as np
from numpy.polynomial import polynomial as P
from scipy import signal

MAX_W = 0.9 * math.pi
MIN_W = 0.0006 * math.pi


def fast_pow2(x):
    # The polynomial power of two, emulated in single precision.
    f32 = np.float32
    x = f32(x)
    n = int(x)
    f = f32(x - f32(n))
    if f < 0:
        f = f32(f + f32(1))
        n -= 1
    p = f32(f32(1) + f32(f32(0.6931472) * f)) + f32(
        f32(f32(0.3465736) + f32(f32(0.09612135) * f)) * f32(f32(0.6931472) * f32(f * f)))
    return float(np.ldexp(f32(p), n))


def modulated(w0, octaves, q0, q_octaves):
    w = w0 * fast_pow2(octaves)
    w = min(w, MAX_W)
    w = max(w, MIN_W)
    return w, q0 * fast_pow2(q_octaves)


def cookbook(kind, w, q):
    # Audio EQ Cookbook low-pass, high-pass, constant-skirt band-pass and notch.
    s, c = math.sin(w), math.cos(w)
    alpha = s / (2 * min(q, 100.0))
    a = [1 + alpha, -2 * c, 1 - alpha]
    b = {
        "lowpass": [(1 - c) / 2, 1 - c, (1 - c) / 2],
        "highpass": [(1 + c) / 2, -(1 + c), (1 + c) / 2],
        "bandpass": [s / 2, 0.0, -s / 2],
        "notch": [1.0, -2 * c, 1.0],
    }[kind]
    return b, a


def peak_and_shelves(kind, w, g, q):
    # Audio EQ Cookbook peaking and shelving forms, A = sqrt(g).
    s, c = math.sin(w), math.cos(w)
    A = math.sqrt(g)
    alpha = s / (2 * q)
    beta = 2 * math.sqrt(A) * alpha
    if kind == "peak":
        return [1 + alpha * A, -2 * c, 1 - alpha * A], [1 + alpha / A, -2 * c, 1 - alpha / A]
    if kind == "lowshelf":
        return ([A * ((A + 1) - (A - 1) * c + beta), 2 * A * ((A - 1) - (A + 1) * c),
                 A * ((A + 1) - (A - 1) * c - beta)],
                [(A + 1) + (A - 1) * c + beta, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - beta])
    return ([A * ((A + 1) + (A - 1) * c + beta), -2 * A * ((A - 1) + (A + 1) * c),
             A * ((A + 1) + (A - 1) * c - beta)],
            [(A + 1) - (A - 1) * c + beta, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - beta])


def reference(design, p):
    """Returns (b, a, design frequency) in double precision."""
    if design in ("lowpass", "highpass", "bandpass", "notch"):
        w, q = modulated(*p)
        b, a = cookbook(design, w, q)
        return b, a, w
    if design == "bandpass_euler":
        # Backward differences p = 1 - z^-1 of (w/Q) p / (p^2 + (w/Q) p + w^2), numerator doubled.
        w, q = modulated(*p)
        r = w / min(q, 100.0)
        d = np.array([1.0, -1.0])  # 1 - z^-1, coefficients of z^0, z^-1
        num = 2 * r * d
        den = P.polyadd(P.polyadd(P.polymul(d, d), r * d), [w * w])
        return list(num) + [0.0], list(den), w
    w, g, q = p[0], p[1], p[2]
    if design == "simple_peak":
        alpha = math.sin(w) / (2 * q)
        c = math.cos(w)
        return [1 + g * alpha, -2 * c, 1 - g * alpha], [1 + alpha, -2 * c, 1 - alpha], w
    if design in ("peak", "lowshelf", "highshelf"):
        b, a = peak_and_shelves(design, w, g, q)
        return b, a, w
    # First-order designs through scipy's bilinear transform: fs = 0.5 makes s = (z - 1)/(z + 1),
    # whose prewarped corner is tan(w/2); fs = 1 makes s = 2 (z - 1)/(z + 1) without prewarping.
    if design == "first_order_lowshelf":
        t, k = math.tan(w / 2), math.sqrt(g)
        b, a = signal.bilinear([1.0, k * t], [1.0, t / k], fs=0.5)
    elif design == "first_order_highshelf":
        u = math.tan(w / 2) * math.sqrt(g)
        b, a = signal.bilinear([g, u], [1.0, u], fs=0.5)
    elif design == "one_pole_highpass":
        b, a = signal.bilinear([1.0, 0.0], [1.0, w], fs=1.0)
    elif design == "one_pole_lowpass":
        k = w  # the smoothing factor travels in the first argument
        b, a = [k, 0.0], [1.0, k - 1]
        return b + [0.0], a + [0.0], 0.5
    else:
        raise SystemExit("unknown design " + design)
    b, a = list(b), list(a)
    return b + [0.0], a + [0.0], w


def main():
    for line in open(sys.argv[1]):
        fields = line.split()
        if not fields:
            continue
        design, values = fields[0], [float(v) for v in fields[1:]]
        p, ours = values[:4], values[4:]
        b, a, w = reference(design, p)
        ref = [b[0] / a[0], b[1] / a[0], b[2] / a[0], a[1] / a[0], a[2] / a[0]]
        ob, oa = ours[:3], ours[3:]
        _, h = signal.freqz(ob, oa, worN=[0.0, w, math.pi])
        impulse = np.zeros(16)
        impulse[0] = 1.0
        response = signal.lfilter(ob, oa, impulse)
        print(" ".join("%.12g" % v for v in ref + list(np.abs(h)) + list(response)))


if __name__ == "__main__":
    main()
