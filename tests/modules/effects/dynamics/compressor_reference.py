# Outside references for the compressor tests, from scipy.
#   bilinear f1 rate1 f2 rate2 ...: b0 b1 a1 of the one-pole low-pass at f Hz, prewarped at its corner.
#   lfilter b0 a1 x0 x1 ...: scipy.signal.lfilter([b0], [1, a1], x), one value a line.
import math
import sys

from scipy import signal

mode, args = sys.argv[1], [float(v) for v in sys.argv[2:]]
if mode == "bilinear":
    for f, fs in zip(args[0::2], args[1::2]):
        wc = 2.0 * fs * math.tan(math.pi * f / fs)
        b, a = signal.bilinear([wc], [1.0, wc], fs)
        print(repr(b[0]), repr(b[1]), repr(a[1]))
elif mode == "lfilter":
    for y in signal.lfilter([args[0]], [1.0, args[1]], args[2:]):
        print(repr(float(y)))
