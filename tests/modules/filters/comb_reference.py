#!/usr/bin/python3
"""Independent reference for the tuning of the comb filter.

Reads one case per line from the file named on the command line:
    rate coarse_position fine_position range_position impulse_file
(impulse_file: the raw float32 impulse response of a comb with strong feedback). Computes the pitch
the controls give, 2^(range + fine + coarse) Hz, from the documented laws in double precision,
and measures the comb's fundamental: the strongest peak of the zero-padded magnitude spectrum
within a fifth of the expected pitch, refined by a parabola through the log magnitudes around it.
Prints one line per case:
    measured_hz expected_hz
"""
import math
import sys

import numpy as np


def pitch(coarse_p, fine_p, range_p):
    coarse = (0.00011326262 * coarse_p + 0.030055411) * coarse_p + 5.64386
    fine = (abs(fine_p - 64.0) * 0.036375) ** 1.3 / 12.0
    if fine_p < 64.0:
        fine = -fine
    octave = int(range_p - 2.0)
    return 2.0 ** (octave + fine + coarse)


def fundamental(h, rate, expected):
    size = 1 << 21
    spectrum = np.abs(np.fft.rfft(h, size))
    hz_per_bin = rate / size
    low, high = int(expected / 1.5 / hz_per_bin), int(expected * 1.5 / hz_per_bin) + 1
    k = low + int(np.argmax(spectrum[low:high]))
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-300)
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + offset) * hz_per_bin


def main():
    for line in open(sys.argv[1]):
        fields = line.split()
        if not fields:
            continue
        rate, coarse_p, fine_p, range_p = (float(v) for v in fields[:4])
        expected = pitch(coarse_p, fine_p, range_p)
        h = np.fromfile(fields[4], dtype=np.float32).astype(np.float64)
        print("%.9g %.9g" % (fundamental(h, rate, expected), expected))


main()
