#!/usr/bin/python3
"""Independent reference for the tone-wheel and sine tests (numpy and scipy, double precision).

    harmonics FILE FS COUNT
        FILE holds float32 samples of a steady periodic wave. Prints the fundamental in Hz (the
        strongest peak of a Hann-windowed, zero-padded FFT, refined by a parabola) and then the
        amplitudes of harmonics 1..COUNT, read with a flat-top window (flat within 0.01 dB, so a
        harmonic between two bins is measured as well as one on a bin).
"""
import sys

import numpy as np
from scipy.signal import windows


def harmonics(path, fs, count):
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)
    n = len(x)
    padded = 8 * n
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n), padded))
    low = int(20.0 * padded / fs)
    k = low + int(np.argmax(spectrum[low:]))
    a, b, c = np.log(spectrum[k - 1 : k + 2])
    f0 = (k + 0.5 * (a - c) / (a - 2 * b + c)) * fs / padded

    w = windows.flattop(n, sym=False)
    amplitude = 2.0 * np.abs(np.fft.rfft(x * w)) / w.sum()
    out = [f"{f0:.6f}"]
    for h in range(1, count + 1):
        centre = h * f0 * n / fs
        lo, hi = int(centre) - 2, int(centre) + 3
        out.append(f"{amplitude[lo:hi].max():.8f}")
    print(" ".join(out))


if __name__ == "__main__":
    harmonics(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]))
