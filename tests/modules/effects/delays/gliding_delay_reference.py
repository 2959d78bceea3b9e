#!/usr/bin/python3
"""Independent single-precision reference of a gliding delay (numpy float32).

Arguments: rate ring_length samples change_at position. The delay starts in a one-second glide
from 0 to 0; at sample change_at the target becomes trunc(position^2 * 0.0003100006 * rate) and a
new one-second glide begins. While gliding, the delay c follows c <- b*target - a*c with
b = 2*pi/rate and a = b - 1, and the output is the quadratic Lagrange interpolation on the nodes
-0.5, 0.5 and 1.5 at the fraction of c; afterwards the read index moves one sample per sample.
The input is x[n] = ((37 n) mod 101 - 50) / 64. Prints one line per sample: output and c.
"""
import sys

import numpy as np

f32 = np.float32
rate, length, samples, change_at, position = (int(v) for v in sys.argv[1:6])
mask = length - 1
ring = np.zeros(length, dtype=np.float32)
b = f32(2 * np.pi) / f32(rate)
a = b - f32(1)
c = f32(0)
target = f32(0)
count = int(f32(rate))
w = 0
read = 0
NODES = (f32(-0.5), f32(0.5), f32(1.5))


def basis(k, t):
    value = f32(1)
    for j, node in enumerate(NODES):
        if j != k:
            value = value * (t - node) / (NODES[k] - node)
    return f32(value)


lines = []
for n in range(samples):
    if n == change_at:
        target = f32(int(f32(position * position) * f32(0.0003100006) * f32(rate)))
        count = int(f32(rate))
    w = (w + 1) & mask
    ring[w] = f32(((37 * n) % 101 - 50) / 64)
    if count > 0:
        count -= 1
        c = f32(b * target - a * c)
        whole = int(c)
        read = (w + length - whole) & mask
        t = f32(c - f32(whole))
        y = basis(0, t) * ring[read] + basis(1, t) * ring[(read - 1) & mask] + basis(2, t) * ring[(read - 2) & mask]
    else:
        c = target
        read = (read + 1) & mask
        y = ring[read]
    lines.append("%.9g %.9g" % (y, c))
print("\n".join(lines))
