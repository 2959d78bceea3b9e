#!/usr/bin/python3
"""The tremolo's gain on a constant input of 1, evaluated from its laws with numpy.

tremolo_reference.py VARIANT DEPTH MIX RATE SPEED N [VARIANT DEPTH MIX RATE SPEED N ...]
Prints per case N gains, one a line: g (1 + d (t + mix (s - t))) with
  the phase starting at 0 and advancing by speed / 60 / rate per sample (single precision, as the
  clock accumulates it), wrapping past 1;
  t the triangle (variants 1 and 2: -1 at phase 0, +1 at 0.5; variant 3: 0 at 0, +1 at 0.25, -1 at 0.75);
  s the square: 0 until the phase first reaches 0.5, then gliding linearly to -1 (second half) or
  +1 (first half) over int(0.053 rate) samples from each half-cycle change;
  g the make-up: 2^(-d / 2) for variant 3 (by the polynomial power of two), else 1.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "dsp"))
from biquad_reference import fast_pow2  # noqa: E402


def gains(variant, depth, mix, rate, speed, n):
    f32 = np.float32
    # The clock starts at 2 cycles a second; other speeds come through its tempo setter.
    per_second = 2.0 if speed == 120 else float(f32(speed) * f32(0.016666668))
    increment = f32(min(0.5 * rate, per_second)) / f32(rate)
    edge = int(f32(rate) * f32(0.053))
    g = fast_pow2(-0.5 * depth) if variant >= 3 else 1.0

    phase = f32(0)
    half = 0
    s, start, aim, left = 0.0, 0.0, 0.0, 0
    out = []
    for i in range(n):
        if i > 0:
            phase = f32(phase + increment)
            if phase > 1:
                phase = f32(phase - f32(1))
        p = float(phase)
        if variant >= 3:
            t = 4 * p if p < 0.25 else (2 - 4 * p if p < 0.75 else 4 * p - 4)
        else:
            t = 4 * p - 1 if p < 0.5 else 3 - 4 * p
        if p >= 0.5 and half == 0:
            half, start, aim, left = 1, s, -1.0, edge
        elif p < 0.5 and half == 1:
            half, start, aim, left = 0, s, 1.0, edge
        if left > 0:
            left -= 1
            s = aim if left == 0 else s + (aim - start) / edge
        out.append(g * (1 + depth * (t + mix * (s - t))))
    return out


for first in range(1, len(sys.argv), 6):
    a = sys.argv[first:first + 6]
    out = gains(int(a[0]), float(a[1]), float(a[2]), float(a[3]), float(a[4]), int(a[5]))
    print("\n".join("%.9g" % v for v in out))
