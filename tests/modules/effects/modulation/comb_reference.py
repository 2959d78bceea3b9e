# The impulse response of dry + wet * z^-D / (1 - fb * z^-D), by scipy, one value per line.
import sys

import numpy as np
from scipy.signal import lfilter

delay, feedback, dry, wet, count = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
b = np.zeros(delay + 1)
a = np.zeros(delay + 1)
b[0] = dry
b[delay] = wet - dry * feedback
a[0] = 1.0
a[delay] = -feedback
x = np.zeros(count)
x[0] = 1.0
for v in lfilter(b, a, x):
    print(repr(float(v)))
