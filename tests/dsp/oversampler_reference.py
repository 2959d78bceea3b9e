#!/usr/bin/python3
"""Reference computations for the oversampler tests, from the coefficient tables with numpy.

  oversampler_reference.py path <class>     interpolation and decimation filters, the settled
                                             gain for a constant, a fixed random input and the
                                             identity-curve path's output for it from silence
  oversampler_reference.py alias <period> <harmonic> <file>...
                                             for each raw float32 file, the energy on bins that
                                             are not harmonics of the sine, relative to the
                                             energy on harmonics, in dB (last <period> samples)
"""
import sys

import numpy as np

H_4X = [0.14129776, 0.13526644, 0.11832185, 0.09361434, 0.065494001, 0.038449209, 0.016096402,
        0.0004996169, -0.008025812, -0.010630567, -0.009321671, -0.0062552118, -0.0031547211,
        -0.0010027165]
G_BETTER = [0.19282271, 0.18038358, 0.14593337, 0.097288921, 0.045095894, 0, -0.030063929,
            -0.041695252, -0.036483344, -0.020042619, 0, 0.016398506, 0.02432223, 0.022451289]
D_BETTER = [0.0035351762, -0.00422739, -0.013856553, -0.022878526, -0.028094685, -0.026290303,
            -0.01509192, 0.0062506525, 0.036388569, 0.071873128, 0.10768031, 0.13816878,
            0.15825413, 0.16512008, 0.15767172, 0.13664587, 0.10570168, 0.070019968,
            0.035177018, 0.0059946352, -0.014354968, -0.024792382, -0.026255345, -0.02117634,
            -0.012694222, -0.0038297742, 0.015060694]
W_VELMONT = [0.0047145342, 0.0049719024, 0.002126985, -0.0044331211, -0.013571966, -0.022112673,
             -0.025380898, -0.018566795, 0.0014763008, 0.034639936, 0.076841936, 0.12059261,
             0.1568034, 0.17731541]
V_VELMONT = [0.017751541, 0.0096107954, 0.0059792236, -0.0025829927, -0.014477533, -0.025783444,
             -0.03102163, -0.024771456, -0.0036704033, 0.031916603, 0.07725215, 0.12399206,
             0.16225173, 0.18336505]


def f32(values):
    return np.asarray(values, dtype=np.float32).astype(np.float64)


def symmetric_odd(half):
    """h[-13..13] from h[0..13]."""
    h = f32(half)
    return np.concatenate([h[:0:-1], h])


def symmetric_even(half):
    """28 taps with t[i] = t[27 - i] from t[0..13]."""
    h = f32(half)
    return np.concatenate([h, h[::-1]])


def filters(name):
    if name == "Oversampler4x":
        return 4 * symmetric_odd(H_4X), symmetric_odd(H_4X)
    if name == "BetterOversampler4x":
        return 4 * symmetric_odd(G_BETTER), f32(D_BETTER)
    if name == "VelmontOversampler4x":
        return 4 * symmetric_even(W_VELMONT), symmetric_even(V_VELMONT)
    raise SystemExit("unknown class " + name)


def identity_path(x, interpolation, decimation):
    n = len(x)
    zero_stuffed = np.zeros(4 * n)
    zero_stuffed[0::4] = x
    high = np.convolve(zero_stuffed, interpolation)[:4 * n]
    return np.convolve(high, decimation)[:4 * n][3::4]


def emit(label, values):
    print(label, " ".join(repr(float(v)) for v in values))


def path(name):
    interpolation, decimation = filters(name)
    emit("interpolation", interpolation)
    emit("decimation", decimation)
    emit("constant_gain", identity_path(np.ones(64), interpolation, decimation)[-1:])
    rng = np.random.default_rng(20261213)
    x = rng.uniform(-1.0, 1.0, 96).astype(np.float32).astype(np.float64)
    emit("input", x)
    emit("output", identity_path(x, interpolation, decimation))


def alias(period, harmonic, files):
    for file in files:
        y = np.fromfile(file, dtype=np.float32).astype(np.float64)[-period:]
        power = np.abs(np.fft.rfft(y)) ** 2
        harmonic_bins = np.arange(0, len(power), harmonic)
        on = power[harmonic_bins].sum()
        off = power.sum() - on
        print(repr(10 * np.log10(off / on)))


def main():
    if sys.argv[1] == "path":
        path(sys.argv[2])
    elif sys.argv[1] == "alias":
        alias(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:])
    else:
        raise SystemExit("unknown mode " + sys.argv[1])


if __name__ == "__main__":
    main()
