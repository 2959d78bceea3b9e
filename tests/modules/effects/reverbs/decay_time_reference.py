# The low-band decay times (T60) of impulse responses: low-pass each, integrate its energy backwards
# (Schroeder), fit a line to the decay curve between -5 and -25 dB and extend it to -60 dB.
# Arguments: the low-pass corner in Hz, then a float32 file and its sample rate per response.
# Prints one T60 in seconds per response.
import sys

import numpy as np
from scipy import signal

corner = float(sys.argv[1])
pairs = sys.argv[2:]
for path, rate_text in zip(pairs[0::2], pairs[1::2]):
    rate = float(rate_text)
    response = np.fromfile(path, dtype=np.float32).astype(np.float64)
    sos = signal.butter(4, corner, btype="lowpass", fs=rate, output="sos")
    band = signal.sosfilt(sos, response)
    energy = np.cumsum(band[::-1] ** 2)[::-1]
    curve = 10.0 * np.log10(energy / energy[0] + 1e-300)
    fit = np.flatnonzero((curve <= -5.0) & (curve >= -25.0))
    if fit.size < 2:
        print("nan")
        continue
    slope, _ = np.polyfit(fit / rate, curve[fit], 1)
    print(-60.0 / slope)
