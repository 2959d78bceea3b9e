#!/usr/bin/python3
"""Independent reference for the first-order sections of the distortion modules.

  distortion_reference.py <kind> <rate> <gain> <b0> <b1> <a0> <a1> <input.f32>

kind is highpass (the 20 Hz DC blocker, gain unused), lowshelf (200 Hz, gain at DC) or
highshelf (3000 Hz, gain at Nyquist). b0 b1 a0 a1 are the section's own coefficients.
Writes three lines:
  |H| of the section's own coefficients at DC, at the design frequency and at Nyquist (freqz)
  the reference design from its analogue prototype (scipy bilinear): b0/a0 b1/a0 a1/a0
  the reference design's response to the raw float32 input (lfilter, double precision)
"""
import math
import sys

import numpy as np
from scipy import signal

FREQUENCY = {"highpass": 20.0, "lowshelf": 200.0, "highshelf": 3000.0}


def reference(kind, rate, gain):
    w = 2 * math.pi * FREQUENCY[kind] / rate
    if kind == "highpass":
        # p / (p + w) through p = 2 (1 - 1/z) / (1 + 1/z), not prewarped.
        analog_b, analog_a = [1.0, 0.0], [1.0, w]
    else:
        # Prewarped corner for the same mapping; the shelf's gains sit at DC and at infinity.
        corner = 2 * math.tan(w / 2)
        root = math.sqrt(gain)
        if kind == "lowshelf":
            analog_b, analog_a = [1.0, root * corner], [1.0, corner / root]
        else:
            analog_b, analog_a = [gain, root * corner], [1.0, root * corner]
    return signal.bilinear(analog_b, analog_a, fs=1.0)


def main():
    kind, rate, gain = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    b0, b1, a0, a1 = (float(v) for v in sys.argv[4:8])
    samples = np.fromfile(sys.argv[8], dtype=np.float32).astype(np.float64)

    at = [0.0, 2 * math.pi * FREQUENCY[kind] / rate, math.pi]
    _, h = signal.freqz([b0, b1], [a0, a1], worN=at)
    print(" ".join("%.9g" % v for v in np.abs(h)))

    b, a = reference(kind, rate, gain)
    print("%.9g %.9g %.9g" % (b[0] / a[0], b[1] / a[0], a[1] / a[0]))

    y = signal.lfilter(b, a, samples)
    print(" ".join("%.9g" % v for v in y))


if __name__ == "__main__":
    main()
