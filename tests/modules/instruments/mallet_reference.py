# The mallet's force pulse from rest: an impulse of strength k0 2^(mod3 in4) through the four
# one-pole stages, by scipy.signal.lfilter, with the coefficients of a strike computed here. Powers
# of two are the single-precision cubic the module's formulas name.
# Arguments: rate stiffness strength in2 in3 in4 mod1 mod2 mod3 length
import sys

import numpy as np
from scipy import signal

rate, stiffness, strength, in2, in3, in4, mod1, mod2, mod3 = (float(x) for x in sys.argv[1:10])
length = int(sys.argv[10])


def exp2_cubic(x):
    x = np.float32(x)
    n = np.floor(x)
    f = np.float32(x - n)
    c = np.float32(0.6931472)
    p = np.float32(1) + c * f + (np.float32(0.3465736) + np.float32(0.09612135) * f) * (c * (f * f))
    return float(np.ldexp(np.float32(p), int(n)))


log2_rate = np.float32(np.float32(np.log(rate)) * np.float32(1.442695))
w = 6.2831855 * stiffness * exp2_cubic(np.float32(mod1 * in2) - (np.float32(mod2 * in3) + log2_rate))
k0 = np.sqrt(w) / (1 + w)
k1 = -1 / (1 + w)
k2 = 27 * w / (1 + 27 * w)
k3 = -1 / (1 + 27 * w)
x = np.zeros(length)
x[0] = strength * k0 * exp2_cubic(mod3 * in4)
y = signal.lfilter([1.0], [1.0, k1], x)
y = signal.lfilter([k0], [1.0, k1], y)
y = signal.lfilter([k2], [1.0, k3], y)
y = signal.lfilter([k2], [1.0, k3], y)
print(" ".join("%.9g" % v for v in y))
