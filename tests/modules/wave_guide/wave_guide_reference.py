#!/usr/bin/python3
"""Independent references for the waveguide element tests (scipy and numpy, double precision).

    open_end RADIUS SPEED FS F1 F2 ...
        The reflectance -1/(1 + s*RADIUS/SPEED) of a radiating end, mapped by scipy's bilinear
        transform at FS; one line "re im" of its response at each frequency Fi (Hz).

    peaks FILE FS HALF_WIDTH F1 F2 ...
        FILE holds float32 samples. For each expected resonance Fi, the frequency of the largest
        magnitude of the signal's FFT within Fi +- HALF_WIDTH, and the ratio of that peak to the
        smallest magnitude in the same window: one line "frequency ratio" per Fi.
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


if __name__ == "__main__":
    {"open_end": open_end, "peaks": peaks}[sys.argv[1]](sys.argv[2:])
