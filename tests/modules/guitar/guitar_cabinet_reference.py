# Impulse responses and section responses of the two guitar cabinets, from textbook designs run
# through scipy.signal (double precision).
# usage: guitar_cabinet_reference.py impulse cabinet|cabinet2 RATE LENGTH AIRMIX|OPEN
#        guitar_cabinet_reference.py freqz RATE SECTION,SECTION,... F1 F2 ...  (a line per section)
import sys

import numpy as np
from scipy import signal


def cookbook(kind, w, q, gain=1.0):
    w = min(max(w, 0.0018849557), 2.8274333)
    cs, sn = np.cos(w), np.sin(w)
    alpha = sn / (2 * q)
    if kind == 'lowpass':
        b = [(1 - cs) / 2, 1 - cs, (1 - cs) / 2]
        a = [1 + alpha, -2 * cs, 1 - alpha]
    elif kind == 'highpass':
        b = [(1 + cs) / 2, -(1 + cs), (1 + cs) / 2]
        a = [1 + alpha, -2 * cs, 1 - alpha]
    elif kind == 'highshelf':
        A = np.sqrt(gain)
        beta = 2 * np.sqrt(A) * alpha
        b = [A * ((A + 1) + (A - 1) * cs + beta), -2 * A * ((A - 1) + (A + 1) * cs), A * ((A + 1) + (A - 1) * cs - beta)]
        a = [(A + 1) - (A - 1) * cs + beta, 2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - beta]
    return np.array(b), np.array(a)


def one_pole_lowpass(k):
    return np.array([k, 0.0]), np.array([1.0, k - 1])


def one_pole_highpass(w):
    return np.array([1.0, -1.0]), np.array([1 + w / 2, w / 2 - 1])


def sections(rate):
    return {
        'cabinet.reflection': one_pole_lowpass(3769.9114 / rate),
        'cabinet.lowcut': cookbook('highpass', 948.761 / rate, 1.47936),
        'cabinet.lowcut1': one_pole_highpass(948.761 / rate),
        'cabinet.speaker': cookbook('lowpass', 27017.697 / rate, 1.129918),
        'cabinet2.reflection': one_pole_lowpass(5573.1855 / rate),
        'cabinet2.lowcut': cookbook('highpass', 603.1858 / rate, 1.39),
        'cabinet2.presence': cookbook('highshelf', 40218.67 / rate, 0.707, 4.0),
        'cabinet2.speaker': cookbook('lowpass', 21991.148 / rate, 0.7576279),
        'cabinet2.smoothing': one_pole_lowpass(21991.148 / rate),
    }


def delayed(x, d):
    y = np.zeros(len(x))
    if d < len(x):
        y[d:] = x[:len(x) - d]
    return y


def run(s, name, x):
    b, a = s[name]
    return signal.lfilter(b, a, x)


def mix_gain(d):
    return 20.785267 * d ** 3 - 31.177902 * d ** 2 + 10.392633 * d


def main():
    if sys.argv[1] == 'freqz':
        rate = float(sys.argv[2])
        f = np.array([float(v) for v in sys.argv[4:]])
        for name in sys.argv[3].split(','):
            b, a = sections(rate)[name]
            _, h = signal.freqz(b, a, worN=2 * np.pi * f / rate)
            print(' '.join(repr(float(v)) for v in np.abs(h)))
        return
    model, rate, length, setting = sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    s = sections(rate)
    x = np.zeros(length)
    x[0] = 1.0
    if model == 'cabinet':
        e = run(s, 'cabinet.reflection', delayed(-x, int(np.float32(0.002) * np.float32(rate))))
        y = run(s, 'cabinet.lowcut', run(s, 'cabinet.lowcut1', x + 0.5 * e))
        for _ in range(4):
            y = run(s, 'cabinet.speaker', y)
        if setting == 0:
            left = right = y
        else:
            wet, dry = mix_gain(setting / 4), mix_gain((1 - setting) / 4)
            gl = [0.9058469, 0.7501478, 0.9313345, 0.6578631]
            gr = [0.7861011, 0.9265776, 0.7406791, 0.9634084]
            taps = [delayed(-x, int(np.float32(d) * np.float32(rate))) for d in (0.007, 0.008, 0.009, 0.010)]
            sl = sum(g * t for g, t in zip(gl, taps))
            sr = sum(g * t for g, t in zip(gr, taps))
            left = wet * (y + 0.5 * sl) + dry * y
            right = wet * (y + 0.5 * sr) + dry * y
        print(' '.join(repr(float(v)) for v in left))
        print(' '.join(repr(float(v)) for v in right))
    else:
        e = run(s, 'cabinet2.reflection', delayed(-x, int(np.float32(0.00106) * np.float32(rate))))
        y = x + (0.5 if setting else 0.0) * e
        for name in ('cabinet2.lowcut', 'cabinet2.presence', 'cabinet2.smoothing', 'cabinet2.speaker'):
            y = run(s, name, y)
        print(' '.join(repr(float(v)) for v in y))


main()
