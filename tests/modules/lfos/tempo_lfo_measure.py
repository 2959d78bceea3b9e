# Rate of a recorded LFO wave, or the lead of one recorded channel over another.
# Usage: tempo_lfo_measure.py rate <file, one sample per line> <sample rate>
#          prints the rate from the rising zero crossings and the rate of the strongest FFT bin
#          (zero-padded, refined by a parabola through the log magnitudes)
#        tempo_lfo_measure.py lead <file, two samples per line> <period in samples>
#          prints how far the second column runs ahead of the first, in cycles (0 to 1), from the
#          peak of their circular cross-correlation over whole periods
import sys

import numpy as np


def crossing_rate(x, rate):
    i = np.nonzero((x[:-1] < 0.0) & (x[1:] >= 0.0))[0]
    t = i + x[i] / (x[i] - x[i + 1])
    return (len(t) - 1) * rate / (t[-1] - t[0])


def fft_rate(x, rate):
    x = x - np.mean(x)
    n = 1 << int(np.ceil(np.log2(len(x) * 8)))
    m = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
    k = int(np.argmax(m[1:])) + 1
    l, c, r = np.log(m[k - 1] + 1e-300), np.log(m[k] + 1e-300), np.log(m[k + 1] + 1e-300)
    shift = 0.5 * (l - r) / (l - 2.0 * c + r)
    return (k + shift) * rate / n


mode = sys.argv[1]
if mode == "rate":
    x = np.loadtxt(sys.argv[2])
    rate = float(sys.argv[3])
    print(repr(crossing_rate(x, rate)), repr(fft_rate(x, rate)))
else:
    data = np.loadtxt(sys.argv[2])
    period = int(sys.argv[3])
    whole = (len(data) // period) * period
    a, b = data[:whole, 0], data[:whole, 1]
    # corr[k] = sum a[n + k] b[n]: the peak lies where b[n] matches a[n + k], that is where b
    # runs k samples ahead of a.
    corr = np.fft.irfft(np.fft.rfft(a) * np.conj(np.fft.rfft(b)), whole)
    k = int(np.argmax(corr))
    print(repr((k % period) / period))
