#!/usr/bin/env python3
# Reference for the object resonator tests, from rendered samples (raw float32 files) and from
# the tube's published loop elements.
#   peaks <rate> <samples.f32> <hz> ...: for each expected frequency, the strongest spectral peak
#       within 3 % of it (zero-padded Hann FFT, refined by a parabola through the log magnitudes).
#   decay <rate> <samples.f32> <from s> <to s> <hz> ...: for each mode frequency, its amplitude
#       decay rate D (1/s) from a straight-line fit of ln|x(t) e^(-i 2 pi f t)| (smoothed over
#       40 ms) between the two times.
#   loop <rate> <pitch> <open 0|1> <radius> <opening> <loss gain>: the lowest resonance of the
#       tube's loop: the delay and the fourth-order Lagrange weights (scipy) of both lines, the
#       radiation filter, the reflection and the loss, searched as the first peak of
#       |1 / (1 - H_loop)| on a fine grid; also prints the whole delay D.
import sys

import numpy as np
from scipy import interpolate, signal


def fast_pow2(x):
    n = np.floor(x)
    f = x - n
    return (1 + 0.6931472 * f + 0.6931472 * f * f * (0.3465736 + 0.09612135 * f)) * 2.0 ** n


def peak_near(x, rate, hz):
    n = 1 << int(np.ceil(np.log2(len(x) * 4)))
    m = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
    lo, hi = int(hz * 0.97 * n / rate), int(hz * 1.03 * n / rate) + 1
    k = lo + int(np.argmax(m[lo:hi]))
    l, c, r = np.log(m[k - 1] + 1e-300), np.log(m[k] + 1e-300), np.log(m[k + 1] + 1e-300)
    return (k + 0.5 * (l - r) / (l - 2 * c + r)) * rate / n


def decay_rate(x, rate, hz, t0, t1):
    t = np.arange(len(x)) / rate
    z = x * np.exp(-2j * np.pi * hz * t)
    width = int(0.04 * rate)
    z = np.convolve(z, np.hanning(width) / np.sum(np.hanning(width)), mode="same")
    sel = (t >= t0) & (t <= t1)
    slope = np.polyfit(t[sel], np.log(np.abs(z[sel]) + 1e-300), 1)[0]
    return -slope


def lagrange_weights(t):
    taps = np.arange(5.0)
    w = []
    for k in range(5):
        unit = np.zeros(5)
        unit[k] = 1.0
        w.append(interpolate.lagrange(taps, unit)(t))
    return np.array(w)


def loop(rate, pitch, open_tube, radius, opening, gain):
    factor = fast_pow2(pitch)
    d = rate / (factor * (523.24 if open_tube else 1046.48)) - 0.75
    n = np.floor(d)
    f = d - n
    if n < 2:
        n, f = 2, 0.0
    elif n >= 2047:
        n, f = 2046, 0.0
    w = lagrange_weights(f + 1.5)
    ka = min(344.0 / (radius * rate), 2.8274333)
    o = opening if open_tube else 1.0
    den = 1 + o * (ka + o)
    ra = (o * (ka - o) - 1) / den
    rb = (1 - o * (ka + o)) / den
    rc = (-1 - o * (ka - o)) / den
    omega = np.linspace(1e-4, np.pi / 2, 400000)
    z1 = np.exp(-1j * omega)
    lag = sum(w[k] * z1 ** k for k in range(5)) * z1 ** n
    rad = (rb + rc * z1) / (1 + ra * z1)
    sign = 1.0 if open_tube else -1.0
    # Forward line, radiation, sign and loss, backward line, reflection -0.999 back into the forward line.
    h = lag * rad * sign * gain * lag * (-0.999)
    mag = np.abs(1.0 / (1.0 - h))
    peaks, _ = signal.find_peaks(mag)
    k = peaks[0]
    a, b, c = np.log(mag[k - 1]), np.log(mag[k]), np.log(mag[k + 1])
    om = omega[k] + 0.5 * (a - c) / (a - 2 * b + c) * (omega[1] - omega[0])
    return om * rate / (2 * np.pi), d


mode = sys.argv[1]
if mode == "peaks":
    rate = float(sys.argv[2])
    x = np.fromfile(sys.argv[3], dtype=np.float32).astype(np.float64)
    print(" ".join(repr(peak_near(x, rate, float(h))) for h in sys.argv[4:]))
elif mode == "decay":
    rate = float(sys.argv[2])
    x = np.fromfile(sys.argv[3], dtype=np.float32).astype(np.float64)
    t0, t1 = float(sys.argv[4]), float(sys.argv[5])
    print(" ".join(repr(decay_rate(x, rate, float(h), t0, t1)) for h in sys.argv[6:]))
else:
    hz, d = loop(float(sys.argv[2]), float(sys.argv[3]), sys.argv[4] == "1", float(sys.argv[5]),
                 float(sys.argv[6]), float(sys.argv[7]))
    print(repr(hz), repr(d))
