#!/usr/bin/python3
"""Independent references for the guitar string tests (numpy and scipy, double precision).

    loop MODEL FS SEMITONE PITCH INHARMONICITY GAMMA DELTA0 GLIDE BODY_SIZE
        The first eight resonances (Hz) of the first polarisation's loop, from the string's delays
        and the phase of its filters: the bridge-to-fret delay U = H - (loss delay + dispersion
        delay)/2 at the sounding pitch, twice, plus the glide tap's delay, the fourth-order
        dispersion allpass and the model's loss filter and body: "acoustic" (compensated one-pole
        loss, the two body peaking sections in cookbook form), "electric" (its one-pole loss sets,
        no body), "px1" (three shelving sections, a fixed dispersion at the open string, the fixed
        body). A resonance is where the loop's phase is a whole number of turns.

    electric_sets FS SEMITONE GAMMA1 GAMMA2 DELTA1 DELTA2 F1 F2 ...
        The gains at each Fi of the electric string's fretted and open loss filters of both
        polarisations, four lines.

    shelf FS SEMITONE GAMMA DELTA0 F1 F2 ...
        The gain of the px1 string's fretted loss filter at each Fi, built independently from
        scipy's bilinear transform of its three analog shelves.

    peaks FILE FS F1 F2 ...
        FILE holds float32 samples. The frequency of the largest Hann-windowed FFT magnitude within
        Fi +- 3 %, refined by a parabola through the log magnitudes: one line per Fi.

    designs
        Evaluations of the string's design formulas, one line per value, named as the test reads
        them.
"""
import sys

import numpy as np
from scipy import signal


def compensated_lowpass(fs, fc):
    fsl = min(fs, 100000.0)
    scale = fs * 0.00001 if fs > 100000.0 else 1.0
    x = (fc - 1000.0) / 19000.0
    a = scale * fc * 2.0 * np.pi * (10.0 * x * x + 1.0) / fs
    u = fsl / 44100.0 * a
    k = 2.0 * np.cos(2.0 * np.pi * 10000.0 / fsl)
    m = a - 2.0 * np.pi * 10.0 / fsl
    p = a + 2.0 * np.pi * 10.0 / fsl
    num = a * a / ((k - (a + 1.0)) * (a + 1.0) - 1.0) + u * u / ((u + 0.70895916) * (u + 1.0) + 1.0)
    den = p * p / (((p + 1.0) - k) * (p + 1.0) + 1.0) + m * m / ((k - (m + 1.0)) * (m + 1.0) - 1.0)
    result = a + (2.0 * np.pi * 50.0 / 3.0 / fsl) * num / den
    if fsl != fs:
        result = result * fsl / fs
    return result


def dispersion(b, f, fs, threshold):
    if b < threshold:
        d = 0.0
    else:
        l = b * (fs / 4.0) / (2.0 * f)
        d = -l / (l + 2.0)
    num = np.array([d**4, 4 * d**3, 6 * d**2, 4 * d, 1.0])
    return num, num[::-1].copy()


def phase_delay(b, a, w):
    _, h = signal.freqz(b, a, worN=[w])
    return -np.angle(h[0]) / w


def peaking(f0, fs, gain, q):
    w = 2.0 * np.pi * f0 / fs
    amp = np.sqrt(gain)
    alpha = np.sin(w) / (2.0 * q)
    b = np.array([1 + alpha * amp, -2 * np.cos(w), 1 - alpha * amp])
    a = np.array([1 + alpha / amp, -2 * np.cos(w), 1 - alpha / amp])
    return b / a[0], a / a[0]


BODY = ((97.0, 0.84139514, 24.2), (187.0, 0.7498942, 18.1))
BODY_FACTORS = (0.8, 0.9, 1.0, 1.05, 1.1)


def electric_loss(fs, ref, gamma, delta0, open_set):
    n = np.floor(fs / (2.0 * ref))
    gain = np.exp(-delta0 * n / fs)
    shape = 240.0 * ((gamma - 1000.0) / 19000.0) ** 2 + 1.0
    corner = (2.0 * np.pi / 82.4) * ref * shape * (1.5 if open_set else 1.0)
    y = corner * gamma / fs
    return [gain * y / (y + 1.0), 0.0], [1.0, -1.0 / (y + 1.0)]


def shelf_loss(fs, ref, gamma, delta0, open_set):
    """g times three first-order shelves (scipy's bilinear transform of each analog shelf)."""
    n = np.floor(fs / (2.0 * ref))
    m = 0.8 if open_set else 1.0
    gamma, delta0 = m * gamma, m * delta0
    e = [np.exp(-f * n * gamma / fs) for f in (200.0, 2000.0, 10000.0)]
    ks = [e[0], e[1] / e[0] ** 2, e[2] / (e[1] / e[0] ** 2) ** 2 / e[0] ** 2]
    b, a = np.array([np.exp(-delta0 * n / fs)]), np.array([1.0])
    for k, corner in zip(ks, (200.0, 2000.0, 10000.0)):
        # A shelf of gain 1 at 0 Hz, k at its prewarped corner and k^2 far above:
        # k (1 + k s/wc) / (k + s/wc) in the s-plane.
        wc = 2.0 * fs * np.tan(np.pi * corner / fs)
        sb, sa = signal.bilinear([k * k / wc, k], [1.0 / wc, k], fs)
        b, a = np.convolve(b, sb), np.convolve(a, sa)
    return b, a


def loop(args):
    model = args[0]
    fs, semitone, pitch, inharm, gamma, delta0, glide, body_size = (float(v) for v in args[1:])
    ref = 261.625 * 2.0 ** (semitone / 12.0)
    open_set = pitch < semitone / 12.0 + 1.0 / 24.0
    if pitch < semitone / 12.0 - (1.0 / 48.0 if model == "electric" else 1.0 / 24.0):
        pitch = semitone / 12.0
    f = 261.625 * 2.0 ** pitch
    h = fs / (2.0 * f)
    n = np.floor(fs / (2.0 * ref))
    body = []
    if model == "acoustic":
        gain = np.exp(-delta0 * n / fs)
        ap = compensated_lowpass(fs, 441000.0 * gamma)
        loss_b, loss_a = [gain * ap / (ap + 1.0), 0.0], [1.0, -1.0 / (ap + 1.0)]
        disp_b, disp_a = dispersion(inharm, f, fs, 0.025)
        disp_delay = phase_delay(disp_b, disp_a, 2 * np.pi * f / fs)
        body = [(f0, g, q) for f0, g, q in BODY]
    elif model == "electric":
        loss_b, loss_a = electric_loss(fs, ref, gamma, delta0, open_set)
        disp_b, disp_a = dispersion(inharm, f, fs, 0.025)
        disp_delay = phase_delay(disp_b, disp_a, 2 * np.pi * f / fs)
    else:
        loss_b, loss_a = shelf_loss(fs, ref, gamma, delta0, open_set)
        disp_b, disp_a = dispersion(inharm, ref, fs, 0.0)
        disp_delay = phase_delay(disp_b, disp_a, 2 * np.pi * ref / fs)
        body = [(97.0, 0.695825, 25.0), (187.0, 0.695825, 25.0)]
    u = h - 0.5 * (phase_delay(loss_b, loss_a, 2 * np.pi * ref / fs) + disp_delay)
    if glide == 0.0:
        extra = 0.0
    elif model == "electric":
        extra = 2.0 * h * (2.0 ** -glide - 1.0)
    else:
        extra = 2.0 * h * (1.0 - 2.0 ** glide)
    total = 2.0 * u + extra
    sections = [(loss_b, loss_a), (disp_b, disp_a)]
    for f0, g, q in body:
        sections.append(peaking(f0 * BODY_FACTORS[int(body_size)], fs, g, q))
    grid = np.linspace(1.0, 9.5 * fs / total, 400000)
    w = 2 * np.pi * grid / fs
    phase = -w * total
    for b, a in sections:
        _, resp = signal.freqz(b, a, worN=w)
        phase = phase + np.unwrap(np.angle(resp))
    turns = -phase / (2 * np.pi)
    for k in range(1, 9):
        print("%.6f" % np.interp(k, turns, grid))


def electric_sets(args):
    """|H| of the electric string's four loss filters (fretted s1, s2, open s1, s2) at each Fi:
    one-pole low-passes with the gain exp(-delta0 N/fs) at 0 Hz whose corners follow from Gamma_s1
    alone through the shape factor, evaluated by scipy's freqz."""
    fs, semitone, g1, g2, d1, d2 = (float(v) for v in args[:6])
    ref = 261.625 * 2.0 ** (semitone / 12.0)
    n = np.floor(fs / (2.0 * ref))
    shape = 240.0 * ((g1 - 1000.0) / 19000.0) ** 2 + 1.0
    for factor in (1.0, 1.5):
        for gamma, delta in ((g1, d1), (g2, d2)):
            y = (2.0 * np.pi / 82.4) * ref * shape * factor * gamma / fs
            gain = np.exp(-delta * n / fs)
            _, resp = signal.freqz([gain * y / (y + 1.0)], [1.0, -1.0 / (y + 1.0)], worN=[float(f) for f in args[6:]], fs=fs)
            print(" ".join("%.9g" % abs(v) for v in resp))


def shelf(args):
    """The px1 loss filter's gain at each frequency, for N = floor(fs/(2 ref))."""
    fs, semitone, gamma, delta0 = (float(v) for v in args[:4])
    ref = 261.625 * 2.0 ** (semitone / 12.0)
    b, a = shelf_loss(fs, ref, gamma, delta0, False)
    for text in args[4:]:
        _, resp = signal.freqz(b, a, worN=[float(text)], fs=fs)
        print("%.9g" % abs(resp[0]))


def peaks(args):
    data = np.fromfile(args[0], dtype=np.float32).astype(np.float64)
    fs = float(args[1])
    spectrum = np.abs(np.fft.rfft(data * np.hanning(len(data))))
    bin_hz = fs / len(data)
    for text in args[2:]:
        f = float(text)
        lo, hi = int(f * 0.97 / bin_hz), int(f * 1.03 / bin_hz) + 1
        i = lo + int(np.argmax(spectrum[lo:hi]))
        y0, y1, y2 = np.log(spectrum[i - 1 : i + 2] + 1e-300)
        offset = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2)
        print("%.6f" % ((i + offset) * bin_hz))


def designs(_):
    for fs, fc in ((44100.0, 1764.0), (44100.0, 5000.0), (48000.0, 300.0), (192000.0, 1764.0)):
        print("lowpass %g %g %.9g" % (fs, fc, compensated_lowpass(fs, fc)))
    for b, f, fs in ((0.01, 82.4069, 44100.0), (0.1, 82.4069, 44100.0), (0.25, 329.628, 48000.0)):
        num, den = dispersion(b, f, fs, 0.025)
        print("dispersion %g %g %g %.9g %.9g" % (b, f, fs, num[3] / 4.0, phase_delay(num, den, 2 * np.pi * f / fs)))
    for delay in (1.5, 1.75, 2.0, 2.5):
        x = np.arange(5)
        h = [np.prod([(delay - m) / (k - m) for m in x if m != k]) for k in x]
        print("lagrange %g %s" % (delay, " ".join("%.9g" % v for v in h)))
    for band, f0 in enumerate((97.0, 187.0)):
        b, a = peaking(f0, 44100.0, 0.695825, 25.0)
        print("px1body %d %.12g %.12g %.12g %.12g %.12g" % (band, b[0], b[1], b[2], a[1], a[2]))
    for size in (0, 2, 4):
        for band, (f0, g, q) in enumerate(BODY):
            b, a = peaking(f0 * BODY_FACTORS[size], 44100.0, g, q)
            freqs, resp = signal.freqz(b, a, worN=np.linspace(20.0, 400.0, 38001), fs=44100.0)
            peak = freqs[np.argmax(np.abs(resp) if g > 1 else -np.abs(resp))]
            print("body %d %d %.12g %.12g %.12g %.12g %.12g %.3f" % (size, band, b[0], b[1], b[2], a[1], a[2], peak))


if __name__ == "__main__":
    {"loop": loop, "peaks": peaks, "designs": designs, "shelf": shelf, "electric_sets": electric_sets}[sys.argv[1]](sys.argv[2:])
