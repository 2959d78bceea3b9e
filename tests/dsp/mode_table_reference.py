#!/usr/bin/env python3
"""Independent references for the resonator mode tables and the delay-line resonators.

membrane N              ratios of the sorted Bessel-zero candidates (orders 0..K-1, zeros 1..K,
                        K = floor(sqrt(N)) + 3), then per mode its order, zero and the shape along
                        a diameter at N + 21 points
rect N ASPECT KIND      KIND 4 membrane sqrt(i^2 + (a j)^2), 5 plate i^2 + (a j)^2, each over its
                        (1, 1) value, stably sorted: one line "ratio i j" per mode
tube TYPE F SR T RADIUS the first three resonance frequencies of the delay-line loop
"""
import sys
import numpy as np
from scipy import special


def membrane(n):
    m = int(np.floor(np.sqrt(n)))
    k = m + 3
    cands = []
    for order in range(k):
        for s, z in enumerate(special.jn_zeros(order, k)):
            cands.append((z, order))
    order_idx = sorted(range(len(cands)), key=lambda i: cands[i][0])  # Python's sort is stable
    cands = [cands[i] for i in order_idx]
    z0 = cands[0][0]
    print(" ".join("%.9g" % (c[0] / z0) for c in cands[:n]))
    pts = n + 21
    for z, order in cands[:n]:
        xs = z * (2.0 * np.arange(pts) / (n + 20) - 1.0)
        print(order, "%.9g" % z, " ".join("%.9g" % v for v in special.jv(order, xs)))


def rect(n, aspect, kind):
    big_i = int(np.floor(np.sqrt(aspect * n) + 1e-9)) + 1
    big_j = int(np.floor(np.sqrt(n / aspect) + 1e-9)) + 1
    vals = []
    for i in range(1, big_i + 1):
        for j in range(1, big_j + 1):
            s = i * i + (aspect * j) ** 2
            v = np.sqrt(s) if kind == 4 else s
            vals.append((v, i, j))
    unit = np.sqrt(1 + aspect ** 2) if kind == 4 else 1 + aspect ** 2
    arr = np.array([v[0] for v in vals])
    order = np.argsort(arr, kind="stable")
    for idx in order[:n]:
        v, i, j = vals[idx]
        print("%.17g %d %d" % (v / unit, i, j))


def tube(kind, f, sr, decay, radius):
    kk = f * 1643.8419536233432 * 2.0 ** (2 * radius + 2) / sr
    fp, fg, fh = -1 / (1 + kk), kk / (1 + kk), kk / (1 + kk) ** 2
    length = sr / (f * (1046.5022612023945 if kind == 6 else 523.2511306011972))
    g = 10 ** (-6 * length / (decay * sr))
    if kind == 7:
        g = -g
    lp = max(length - 0.75, 1.0)
    n = int(np.floor(lp))
    u = 2 * (lp - n)
    if u < 1:
        wt = [(u + .5) * (u - .5) * (u - 1.5) * (u - 2.5) / 24, -(u + 1.5) * (u - .5) * (u - 1.5) * (u - 2.5) / 6,
              (u + 1.5) * (u + .5) * (u - 1.5) * (u - 2.5) / 4, -(u + 1.5) * (u + .5) * (u - .5) * (u - 2.5) / 6,
              (u + 1.5) * (u + .5) * (u - .5) * (u - 1.5) / 24, 0.0]
    else:
        wt = [0.0, (u - .5) * (u - 1.5) * (u - 2.5) * (u - 3.5) / 24, -(u + .5) * (u - 1.5) * (u - 2.5) * (u - 3.5) / 6,
              (u + .5) * (u - .5) * (u - 2.5) * (u - 3.5) / 4, -(u + .5) * (u - .5) * (u - 1.5) * (u - 3.5) / 6,
              (u + .5) * (u - .5) * (u - 1.5) * (u - 2.5) / 24]
    freqs = np.arange(20.0, 8.0 * f * 261.6255653, 0.01)
    z1 = np.exp(-1j * 2 * np.pi * freqs / sr)
    interp = sum(w * z1 ** j for j, w in enumerate(wt))
    loop_filter = fg + fh * z1 / (1 + fp * z1)
    h = np.abs(1.0 / (1.0 + g * loop_filter * interp * z1 ** (2 * n)))
    peaks = [i for i in range(1, len(h) - 1) if h[i] > h[i - 1] and h[i] >= h[i + 1]]
    print(" ".join("%.6f" % freqs[i] for i in peaks[:3]))


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "membrane":
        membrane(int(sys.argv[2]))
    elif what == "rect":
        rect(int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]))
    elif what == "tube":
        tube(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6]))
