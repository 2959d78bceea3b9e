#!/usr/bin/python3
"""Independent references for the waveguide element tests (scipy and numpy, double precision).

    open_end RADIUS SPEED FS F1 F2 ...
        The reflectance -1/(1 + s*RADIUS/SPEED) of a radiating end, mapped by scipy's bilinear
        transform at FS; one line "re im" of its response at each frequency Fi (Hz).

    peaks FILE FS HALF_WIDTH F1 F2 ...
        FILE holds float32 samples. For each expected resonance Fi, the frequency of the largest
        magnitude of the signal's FFT within Fi +- HALF_WIDTH, and the ratio of that peak to the
        smallest magnitude in the same window: one line "frequency ratio" per Fi.

    pipe_peaks RADIUS SPEED FS K DAMPING HALF_WIDTH F1 F2 ...
        A pipe of K samples each way, driven by a pressure source at its left end (which reflects
        -DAMPING) and heard as the wave its open right end sends back: H = R z^-K / (1 + DAMPING R
        z^-2K), R the radiating end of open_end. For each Fi, the frequency of the largest |H|
        within Fi +- HALF_WIDTH on a 0.001 Hz grid: one line per Fi.
"""
import sys

import numpy as np
from scipy import signal


def open_end(args):
    radius, speed, fs = (float(a) for a in args[:3])
    freqs = [float(a) for a in args[3:]]
    b, a = signal.bilinear([-1.0], [radius / speed, 1.0], fs)
    _, h = signal.freqz(b, a, worN=freqs, fs=fs)
    for value in h:
        print(f"{value.real:.12g} {value.imag:.12g}")


def peaks(args):
    path = args[0]
    fs, half_width = float(args[1]), float(args[2])
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    freqs = np.fft.rfftfreq(len(x), 1.0 / fs)
    for f in (float(a) for a in args[3:]):
        window = (freqs >= f - half_width) & (freqs <= f + half_width)
        band = spectrum[window]
        top = int(np.argmax(band))
        print(f"{freqs[window][top]:.6f} {band[top] / max(band.min(), 1e-30):.6g}")


def pipe_peaks(args):
    radius, speed, fs, k, damping, half_width = (float(a) for a in args[:6])
    b, a = signal.bilinear([-1.0], [radius / speed, 1.0], fs)
    for f in (float(a) for a in args[6:]):
        grid = np.arange(f - half_width, f + half_width, 0.001)
        _, r = signal.freqz(b, a, worN=grid, fs=fs)
        z = np.exp(1j * 2.0 * np.pi * grid / fs)
        h = r * z ** -k / (1.0 + damping * r * z ** (-2.0 * k))
        print(f"{grid[int(np.argmax(np.abs(h)))]:.6f}")


if __name__ == "__main__":
    {"open_end": open_end, "peaks": peaks, "pipe_peaks": pipe_peaks}[sys.argv[1]](sys.argv[2:])
