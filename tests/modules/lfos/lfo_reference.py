# Frequency of a recorded control wave from its rising zero crossings (linear interpolation).
# Usage: lfo_reference.py <file of samples, one per line> <sample rate>
import sys

import numpy as np

x = np.loadtxt(sys.argv[1])
rate = float(sys.argv[2])
i = np.nonzero((x[:-1] < 0.0) & (x[1:] >= 0.0))[0]
t = i + x[i] / (x[i] - x[i + 1])
print(repr((len(t) - 1) * rate / (t[-1] - t[0])))
