#!/usr/bin/env python3
# Reference for the mallet tests: cookbook biquads from their published formulas.
#   force <rate> <hz> <scale> <pulse.f32>: the largest deviation of the pulse's spectrum from
#       scale times the cookbook low-pass with Q 0.5, relative to its peak.
#   noise <rate> <hz> <q> <input.f32> <output.f32>: the largest deviation of the output from the
#       cookbook high-pass run over the input, relative to the output's peak.
import sys
import numpy as np
from scipy import signal


def cookbook(kind, rate, hz, q):
    w0 = 2 * np.pi * hz / rate
    alpha = np.sin(w0) / (2 * q)
    c = np.cos(w0)
    if kind == "lowpass":
        b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
    else:
        b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
    a = [1 + alpha, -2 * c, 1 - alpha]
    return np.array(b) / a[0], np.array(a) / a[0]


def main():
    mode = sys.argv[1]
    if mode == "force":
        rate, hz, scale = map(float, sys.argv[2:5])
        pulse = np.fromfile(sys.argv[5], dtype=np.float32).astype(np.float64)
        b, a = cookbook("lowpass", rate, hz, 0.5)
        w, h = signal.freqz(b, a, worN=256)
        measured = np.exp(-1j * np.outer(w, np.arange(len(pulse)))) @ pulse
        expected = scale * h
        print(np.max(np.abs(measured - expected)) / np.max(np.abs(expected)))
    else:
        rate, hz, q = map(float, sys.argv[2:5])
        x = np.fromfile(sys.argv[5], dtype=np.float32).astype(np.float64)
        y = np.fromfile(sys.argv[6], dtype=np.float32).astype(np.float64)
        b, a = cookbook("highpass", rate, hz, q)
        expected = signal.lfilter(b, a, x)
        print(np.max(np.abs(y - expected)) / np.max(np.abs(expected)))


main()
