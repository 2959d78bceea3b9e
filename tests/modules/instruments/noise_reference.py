#!/usr/bin/env python3
"""Independent references for the noise sources.

lehmer SEED COUNT        COUNT successive states of seed := 279470273 seed mod 4294967291
welch FILE SR GAIN DESIGN...
                         reads float32 samples of filtered uniform white noise (variance 1/3,
                         scaled by GAIN), and prints the largest deviation in dB between its Welch
                         spectrum and |H|^2 of the audio-EQ cookbook design, over the frequencies
                         where |H|^2 lies above -20 dB. DESIGN is one of
                           lp|hp|bp F Q N   N equal sections in series
                           lphp FL FH       a low-pass at FL and a high-pass at FH, Q 0.707
                           bank             the ten-band bank (4 x band 1 + bands 2..10, two
                                            sections each, Q 0.707)
"""
import sys
import numpy as np
from scipy import signal


def cookbook(kind, f, q, sr):
    w = 2 * np.pi * f / sr
    alpha = np.sin(w) / (2 * q)
    c = np.cos(w)
    if kind == "lp":
        b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
    elif kind == "hp":
        b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
    else:  # band-pass, constant skirt gain (peak gain Q)
        b = [np.sin(w) / 2, 0, -np.sin(w) / 2]
    a = [1 + alpha, -2 * c, 1 - alpha]
    return b, a


def response(kind, args, sr, freqs):
    def h(k, f, q):
        b, a = cookbook(k, f, q, sr)
        return signal.freqz(b, a, worN=freqs, fs=sr)[1]
    if kind in ("lp", "hp", "bp"):
        f, q, n = float(args[0]), float(args[1]), int(args[2])
        return h(kind, f, q) ** n
    if kind == "lphp":
        return h("lp", float(args[0]), 0.707) * h("hp", float(args[1]), 0.707)
    bands = [("lp", 100)] + [("bp", f) for f in (160, 260, 410, 660, 1100, 1700, 2700, 4400)] + [("hp", 7000)]
    total = 0
    for i, (k, f) in enumerate(bands):
        total = total + (4 if i == 0 else 1) * h(k, f, 0.707) ** 2
    return total


def main():
    if sys.argv[1] == "lehmer":
        seed, count = int(sys.argv[2]), int(sys.argv[3])
        out = []
        for _ in range(count):
            seed = (279470273 * seed) % 4294967291
            out.append(str(seed))
        print(" ".join(out))
        return
    x = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64)
    sr, gain = float(sys.argv[3]), float(sys.argv[4])
    freqs, psd = signal.welch(x, fs=sr, nperseg=4096)
    flat = 2.0 / 3.0 / sr * gain * gain
    h2 = np.abs(response(sys.argv[5], sys.argv[6:], sr, freqs)) ** 2
    # Smooth the estimate over neighbouring bins to tame its variance.
    kernel = np.ones(9) / 9
    measured = np.convolve(psd, kernel, mode="same") / flat
    expected = np.convolve(h2, kernel, mode="same")
    use = (expected > 10 ** -2) & (freqs > 60) & (freqs < 0.45 * sr)
    dev = np.abs(10 * np.log10(measured[use] / expected[use]))
    print("%.4f %d" % (dev.max(), use.sum()))


main()
