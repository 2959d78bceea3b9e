# For each line "b a1 a2 w" of a file: the frequency (radians per sample) where the section
# b (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2) peaks, by scipy.signal.freqz on a dense grid around w.
import sys

import numpy as np
from scipy import signal

for line in open(sys.argv[1]):
    b, a1, a2, w = (float(x) for x in line.split())
    grid = np.linspace(w * 0.999, min(w * 1.001, np.pi), 20001)
    _, h = signal.freqz([b, 0.0, -b], [1.0, a1, a2], worN=grid)
    print("%.12g" % grid[int(np.argmax(np.abs(h)))])
