# The frequency of the largest bin of a Hann-windowed FFT of the samples in a file (one per line).
import sys

import numpy as np

rate = float(sys.argv[2])
x = np.loadtxt(sys.argv[1])
spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
print(repr(float(np.argmax(spectrum) * rate / len(x))))
