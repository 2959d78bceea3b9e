#!/usr/bin/python3
"""Independent reference for the magnitude responses of the record-style filters.

Reads one case per line from the file named on the command line:
    type order rate cutoff resonance modulation impulse_file
  type        vlowpass2 vhighpass2 vlowpass4 lowpass2 vbandpass2 bandpass2 sbandpass2 lowpass1 highpass1
  order       2 or 4 (bandpass2 runs one section sample by sample, two by blocks)
  rate        sample rate in Hz
  cutoff      hz=F (construction value) or pos=P (cutoff message position)
  resonance   r=R (construction resonance), pos=P (resonance message) or z=Z (damping itself), - for none
  modulation  in2:amount1pos:in3:amount2pos:invert, or - for none
  impulse_file  raw float32 impulse response of the module

Builds the filter's difference equation in double precision from the documented laws, takes its
magnitude response with scipy.signal.freqz and compares it with the spectrum of the impulse
response at FFT bins spread over the band. Prints one line per case:
    worst_error reference_peak_db measured_peak_db
worst_error is max |H_measured - H_reference| / (0.006 |H_reference| + 1e-4 max |H_reference|);
a value at most 1 is a match. The floor 80 dB below the peak leaves room for the rounding noise of
single-precision sections, which far below a narrow band-pass's band reaches about -75 dB.
"""
import math
import sys

import numpy as np
from scipy import signal

MAX_W = 2.8274333  # 0.9 pi


def fast_pow2(x):
    # The polynomial power of two, emulated in single precision.
    f32 = np.float32
    x = f32(x)
    n = int(x)
    f = f32(x - f32(n))
    if f < 0:
        f = f32(f + f32(1))
        n -= 1
    p = f32(f32(1) + f32(f32(0.6931472) * f)) + f32(
        f32(f32(0.3465736) + f32(f32(0.09612135) * f)) * f32(f32(0.6931472) * f32(f * f)))
    return float(np.ldexp(f32(p), n))


def cutoff_radians(kind, spec, rate):
    key, value = spec.split("=")
    value = float(value)
    if kind in ("lowpass1", "highpass1"):
        hz = value if key == "hz" else 16.0 * 2.0 ** (value / 13.0)
    else:
        hz = value if key == "hz" else 16.0 * 2.0 ** (value / 12.7)
    return 2.0 * math.pi * hz / rate, hz


def damping(spec):
    key, value = spec.split("=")
    value = float(value)
    if key == "r":
        return 0.9901199 - 0.0198 * value
    if key == "pos":
        return 0.99 * (1.0 - value / 127.0) ** 2 + 0.0001
    return value


def amount(position):
    return (16.0 ** (position / 128.0) - 1.0) / 3.0


def modulated(w, spec):
    if spec == "-":
        return w
    in2, p1, in3, p2, invert = (float(v) for v in spec.split(":"))
    a2 = amount(p2) * (-1.0 if invert else 1.0)
    return w * fast_pow2(in2 * amount(p1) + in3 * a2)


def two_pole(w, z):
    # Poles of the sampled damped oscillator: e^(-w z +- j w sqrt(1 - z^2)).
    r = math.exp(-w * z)
    theta = w * math.sqrt(1.0 - z * z)
    a = np.array([1.0, -2.0 * r * math.cos(theta), r * r])
    return a, r, theta


def design(fields):
    kind, order, rate, cutoff, resonance, modulation = fields[:6]
    order, rate = int(order), float(rate)
    w, hz = cutoff_radians(kind, cutoff, rate)
    if kind == "lowpass1":
        k = min(w, 1.0)
        return np.array([k]), np.array([1.0, k - 1.0])
    if kind == "highpass1":
        # Bilinear transform of s / (s + wc) without prewarping: s = (2 fs) (1 - z^-1) / (1 + z^-1).
        return signal.bilinear([1.0, 0.0], [1.0, 2.0 * math.pi * hz], fs=rate)
    z = damping(resonance)
    if kind != "sbandpass2":
        w = modulated(w, modulation)
        if kind != "lowpass2" and w > MAX_W:
            w = MAX_W
    a, r, theta = two_pole(w, z)
    if kind in ("vbandpass2", "bandpass2", "sbandpass2"):
        # Numerator of the sampled damped sine, on the first difference of the input.
        b = r * math.sin(theta) * np.array([1.0, -1.0])
    else:
        b = np.array([0.0, np.sum(a), 0.0])  # one sample late, unity gain at DC
        if kind == "vhighpass2":
            b = a - b  # the input less the low-pass
    if order == 4 or kind == "vlowpass4":
        b, a = np.polymul(b, b), np.polymul(a, a)
    return b, a


def main():
    for line in open(sys.argv[1]):
        fields = line.split()
        if not fields:
            continue
        b, a = design(fields)
        h = np.fromfile(fields[6], dtype=np.float32).astype(np.float64)
        n = len(h)
        bins = np.unique(np.geomspace(8, int(0.45 * n), 64).astype(int))
        measured = np.abs(np.fft.rfft(h)[bins])
        _, reference = signal.freqz(b, a, worN=2.0 * math.pi * bins / n)
        reference = np.abs(reference)
        tolerance = 0.006 * reference + 1e-4 * reference.max()
        worst = np.max(np.abs(measured - reference) / tolerance)
        print("%.6g %.4f %.4f" % (worst, 20 * math.log10(reference.max()), 20 * math.log10(max(measured.max(), 1e-30))))


main()
