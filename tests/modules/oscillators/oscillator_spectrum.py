#!/usr/bin/python3
"""Independent references for the oscillator core tests (numpy, double precision).

    impulse_table
        The 833 entries of the raised-cosine windowed sinc, one per line: w(g) at g = i/32 - 13,
        window 0.5 cos(pi g/13.5) + 0.5 times sin(pi g)/(pi g).

    outside FILE FS F0 SKIP TOP
        FILE holds float32 samples of a wave of fundamental F0 (Hz). After dropping the first
        SKIP samples, a Hann-windowed FFT; prints 10 log10 of the share of the energy that lies
        away from the harmonics (above F0/2, up to TOP Hz, and more than 3% of F0 from every
        k F0): the aliases that a band-limited wave keeps low.
"""
import sys

import numpy as np


def impulse_table():
    g = np.arange(833) / 32.0 - 13.0
    w = (0.5 * np.cos(np.pi * g / 13.5) + 0.5) * np.sinc(g)
    for value in w:
        print(f"{value:.12g}")


def outside(args):
    path = args[0]
    fs, f0 = float(args[1]), float(args[2])
    skip = int(args[3])
    top = float(args[4])
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)[skip:]
    x = x - x.mean()
    power = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    freqs = np.fft.rfftfreq(len(x), 1.0 / fs)
    nearest = np.maximum(np.round(freqs / f0), 1.0)
    harmonic = np.abs(freqs - nearest * f0) <= 0.03 * f0
    away = ~harmonic & (freqs > f0 / 2) & (freqs <= top)
    print(f"{10.0 * np.log10(power[away].sum() / power.sum()):.4f}")


if __name__ == "__main__":
    if sys.argv[1] == "impulse_table":
        impulse_table()
    else:
        outside(sys.argv[2:])
