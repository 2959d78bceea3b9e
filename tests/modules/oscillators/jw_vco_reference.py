#!/usr/bin/python3
"""Independent references for the analog oscillator module tests (numpy/scipy, double precision).

    pitch FILE FS SKIP SHARE
        FILE holds float32 samples. After dropping the first SKIP samples: a Blackman-windowed FFT
        (side lobes below -58 dB), zero-padded 16 times; the fundamental is the lowest spectral peak
        above 10 Hz that reaches SHARE of the strongest one, refined by a parabola through the log
        magnitudes of its bin and its neighbours. Prints it in Hz.

    dcfix FS FC F1 F2 ...
        The oscillator's DC fix at cutoff FC (Hz) and sample rate FS, from its difference equation
            z[n] = h0 x[n-1] - h1 z[n-1] - h2 z[n-2],  out[n] = x[n] - z[n]
        with w = 2 pi FC / FS, h1 = -2 exp(-0.97612125 w) cos(0.21722645 w), h2 = exp(-1.9522425 w),
        h0 = 1 + h1 + h2. The low-pass z/x goes through scipy.signal.freqz; the output is 1 minus it.
        Prints h0, h1 and h2, then per frequency the real and imaginary parts of the response.
"""
import sys

import numpy as np


def pitch(args):
    path, fs, skip, share = args[0], float(args[1]), int(args[2]), float(args[3])
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)[skip:]
    x = x - x.mean()
    n = len(x) * 16
    spectrum = np.abs(np.fft.rfft(x * np.blackman(len(x)), n))
    freqs = np.fft.rfftfreq(n, 1.0 / fs)
    lowest = np.searchsorted(freqs, 10.0)
    strongest = spectrum[lowest:].max()
    k = lowest
    while k < len(spectrum) - 1:
        if (spectrum[k] >= share * strongest and spectrum[k] >= spectrum[k - 1]
                and spectrum[k] >= spectrum[k + 1]):
            break
        k += 1
    a, b, c = np.log(spectrum[k - 1:k + 2])
    offset = 0.5 * (a - c) / (a - 2.0 * b + c)
    print(f"{(k + offset) * fs / n:.6f}")


def dcfix(args):
    from scipy import signal

    fs, fc = float(args[0]), float(args[1])
    freqs = np.array([float(a) for a in args[2:]])
    w = 2.0 * np.pi * fc / fs
    h1 = -2.0 * np.exp(-0.97612125 * w) * np.cos(0.21722645 * w)
    h2 = np.exp(-1.9522425 * w)
    h0 = 1.0 + h1 + h2
    print(f"{h0:.10g} {h1:.10g} {h2:.10g}")
    _, low = signal.freqz([0.0, h0], [1.0, h1, h2], worN=freqs, fs=fs)
    for value in 1.0 - low:
        print(f"{value.real:.10g} {value.imag:.10g}")


if __name__ == "__main__":
    {"pitch": pitch, "dcfix": dcfix}[sys.argv[1]](sys.argv[2:])
