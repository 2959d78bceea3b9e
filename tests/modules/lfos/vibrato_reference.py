#!/usr/bin/python3
"""Independent measurements for the vibrato tests (numpy, double precision).

    windows FILE FS A:B [C:D ...]
        FILE holds float32 samples of a vibrato deviation. For each window of samples [A, B),
        prints one line "rate peak peak_at": the rate in Hz from the zero crossings (each
        crossing placed by linear interpolation; half a cycle between neighbours, averaged over
        the first to the last crossing; 0 with fewer than two crossings), the largest magnitude
        and the sample where it lies.
"""
import sys

import numpy as np


def window(x, fs, a, b):
    w = x[a:b]
    positive = w > 0.0
    edges = np.nonzero(positive[1:] != positive[:-1])[0]
    if len(edges) >= 2:
        t = edges + w[edges] / (w[edges] - w[edges + 1])
        rate = (len(edges) - 1) / 2.0 / ((t[-1] - t[0]) / fs)
    else:
        rate = 0.0
    k = int(np.argmax(np.abs(w)))
    return rate, float(abs(w[k])), a + k


def main(args):
    if args[0] != "windows":
        raise SystemExit("unknown command " + args[0])
    x = np.fromfile(args[1], dtype=np.float32).astype(np.float64)
    fs = float(args[2])
    for span in args[3:]:
        a, b = (int(v) for v in span.split(":"))
        rate, peak, at = window(x, fs, a, b)
        print(f"{rate:.9g} {peak:.9g} {at}")


if __name__ == "__main__":
    main(sys.argv[1:])
