#!/usr/bin/python3
"""Reference responses of the filter kernels: analogue prototypes mapped by scipy's bilinear
transform with the cutoff prewarped, evaluated with scipy.signal.freqz_zpk.

Each mode prints one line per frequency: "<hz> <real> <imag>", after optional labelled lines.

  filter_kernel_reference.py svf <kind> <fs> <cutoff> <Q> <hz>...
        kind: lowpass2 lowpass4 bandpass2 bandpass4 notch2 notch4 highpass2 highpass4
  filter_kernel_reference.py vowel <fs> <base> <Q> <vowel index> <hz>...
        also prints "formants F1 F2 F3" and "weights W1 W2 W3"
  filter_kernel_reference.py bright <fs> <hz>...
  filter_kernel_reference.py ladder <fs> <cutoff> <feedback> <hz>...

Several requests may share one run, separated by "--"; each one's output ends with a line "end".
"""
import math
import sys

import numpy as np
from scipy import signal

# Formant frequencies (Hz) and linear amplitudes of the ten vowels.
VOWELS = [
    (270, 2290, 3010, 0.63, 0.063, 0.05),
    (390, 1990, 2550, 0.71, 0.071, 0.045),
    (530, 1840, 2480, 0.79, 0.14, 0.063),
    (650, 1720, 2410, 0.89, 0.25, 0.089),
    (660, 1090, 2440, 0.89, 0.56, 0.04),
    (570, 840, 2410, 1.0, 0.45, 0.02),
    (440, 1020, 2240, 0.89, 0.25, 0.02),
    (300, 870, 2240, 0.71, 0.11, 0.0071),
    (640, 1190, 2390, 0.89, 0.89, 0.045),
    (497, 1333, 1636, 0.583571017, 0.230713993, 0.0960709974),
]


def held_frequency(f, fs):
    return 10.0 if f < 10.0 else min(0.49 * fs, f)


def digital_response(num, den, cutoff, fs, hz):
    """num/den: polynomials (highest power first) of the analogue response in s / cutoff."""
    wc = 2.0 * fs * math.tan(math.pi * cutoff / fs)
    zeros = np.roots(num) * wc if len(num) > 1 else np.array([])
    poles = np.roots(den) * wc
    gain = num[0] / den[0] * wc ** (len(den) - len(num))
    z, p, k = signal.bilinear_zpk(zeros, poles, gain, fs)
    _, h = signal.freqz_zpk(z, p, k, worN=np.asarray(hz, dtype=float), fs=fs)
    return h


def svf(kind, fs, cutoff, q, hz):
    stages = 2 if kind.endswith("4") else 1
    if kind in ("lowpass4", "highpass4"):
        q = math.sqrt(q)
    k = 0.01 if q > 100 else 1.0 / q
    num = {"lowpass": [1.0], "bandpass": [1.0, 0.0], "notch": [1.0, 0.0, 1.0],
           "highpass": [1.0, 0.0, 0.0]}[kind[:-1]]
    return digital_response(num, [1.0, k, 1.0], held_frequency(cutoff, fs), fs, hz) ** stages


def vowel(fs, base, q, index, hz):
    h = min(max(int(math.floor(index)), 0), 9)
    f = index - h
    row = VOWELS[h]
    nxt = VOWELS[h + 1] if h < 9 else VOWELS[h]
    mixed = [row[i] * (1 - f) + nxt[i] * f for i in range(6)]
    formants = [m / 270.0 * base for m in mixed[:3]]
    u = 8.0 * math.sqrt(q)
    weights = [u * mixed[3], -u * mixed[4], u * mixed[5]]
    k = 0.01 if q > 100 else 1.0 / q
    total = np.zeros(len(hz), dtype=complex)
    for freq, weight in zip(formants, weights):
        total += weight * digital_response([k, 0.0], [1.0, k, 1.0], held_frequency(freq, fs), fs, hz)
    print("formants", " ".join(repr(v) for v in formants))
    print("weights", " ".join(repr(v) for v in weights))
    return total


def bright(fs, hz):
    return digital_response([4.1, 0.0], [1.0, 1.0], 3000.0, fs, hz)


def ladder(fs, cutoff, feedback, hz):
    den = np.polymul(np.polymul([1.0, 1.0], [1.0, 1.0]), np.polymul([1.0, 1.0], [1.0, 1.0]))
    den[-1] += feedback
    return digital_response([3.5], den, cutoff, fs, hz)


def answer(mode, args):
    if mode == "svf":
        kind, fs, cutoff, q = args[0], float(args[1]), float(args[2]), float(args[3])
        hz = [float(a) for a in args[4:]]
        h = svf(kind, fs, cutoff, q, hz)
    elif mode == "vowel":
        fs, base, q, index = (float(a) for a in args[:4])
        hz = [float(a) for a in args[4:]]
        h = vowel(fs, base, q, index, hz)
    elif mode == "bright":
        fs = float(args[0])
        hz = [float(a) for a in args[1:]]
        h = bright(fs, hz)
    elif mode == "ladder":
        fs, cutoff, feedback = (float(a) for a in args[:3])
        hz = [float(a) for a in args[3:]]
        h = ladder(fs, cutoff, feedback, hz)
    else:
        raise SystemExit("unknown mode " + mode)
    for f, v in zip(hz, h):
        print(repr(f), repr(v.real), repr(v.imag))
    print("end")


def main():
    request = []
    for word in sys.argv[1:] + ["--"]:
        if word == "--":
            if request:
                answer(request[0], request[1:])
            request = []
        else:
            request.append(word)


if __name__ == "__main__":
    main()
