#!/usr/bin/python3
"""Double-precision references for the object effect's nodes, by scipy.

    butter highpass|lowpass fc fs f1 f2 ...   |H| of scipy.signal.butter(2, fc, fs=fs) at each frequency (Hz)
    meansquare L x1 x2 ...                    scipy.signal.lfilter([L], [1, L - 1]) of the squares, one value each
    onepole hz fs                             b0 b1 a1 of the bilinear one-pole low-pass with its corner prewarped
"""
import math
import sys

import numpy as np
from scipy import signal


def main(args):
    if args[0] == "butter":
        kind, fc, fs = args[1], float(args[2]), float(args[3])
        b, a = signal.butter(2, fc, btype=kind, fs=fs)
        freqs = [float(f) for f in args[4:]]
        _, h = signal.freqz(b, a, worN=freqs, fs=fs)
        print(" ".join("%.9g" % abs(v) for v in h))
    elif args[0] == "meansquare":
        L = float(args[1])
        x = np.array([float(v) for v in args[2:]])
        print(" ".join("%.9g" % v for v in signal.lfilter([L], [1.0, L - 1.0], x * x)))
    elif args[0] == "onepole":
        hz, fs = float(args[1]), float(args[2])
        wa = 2.0 * fs * math.tan(math.pi * hz / fs)
        b, a = signal.bilinear([wa], [1.0, wa], fs=fs)
        print("%.9g %.9g %.9g" % (b[0], b[1], a[1] / a[0]))
    else:
        raise SystemExit("unknown request " + args[0])


if __name__ == "__main__":
    main(sys.argv[1:])
