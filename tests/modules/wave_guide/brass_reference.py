#!/usr/bin/python3
"""Independent checks of the brass bore records with numpy and scipy.

usage: brass_reference.py MODE FILE
FILE holds "key value" lines for the geometry and one "note" line per note:
note n D c1..c5 g0..g5 f0..f4 e0..e4
Prints one line per failure and "ok" at the end when nothing failed.
"""
import sys

import numpy as np
from scipy import signal


def read(path):
    params, notes = {}, {}
    for line in open(path):
        w = line.split()
        if not w:
            continue
        if w[0] == "note":
            v = [float(x) for x in w[1:]]
            notes[int(v[0])] = dict(D=int(v[1]), c=[0.0] + v[2:7], g=v[7:13], f=v[13:18], e=v[18:23],
                                    R=v[23] if len(v) > 23 else v[1])
        elif w[0] in ("emb", "lip", "corresp"):
            params[w[0]] = [float(x) for x in w[1:]]
        elif w[0] in ("samples", "filter"):
            continue
        else:
            params[w[0]] = float(w[1])
    return params, notes


def record_impedance(rec, z):
    x = 1.0 / z
    w = x ** rec["D"]
    num = sum(g * x ** k for k, g in enumerate(rec["g"])) + w * sum(e * x ** k for k, e in enumerate(rec["e"]))
    den = 1 - sum(c * x ** k for k, c in enumerate(rec["c"]) if k) - w * sum(f * x ** k for k, f in enumerate(rec["f"]))
    return num / den


def peaks(rec, fs, lo, hi, count):
    f = np.arange(lo, hi, lo / 2000)
    mag = np.abs(record_impedance(rec, np.exp(2j * np.pi * f / fs)))
    idx, _ = signal.find_peaks(mag, prominence=0.02 * mag.max())
    return f[idx][:count]


def acoustics(params, notes):
    fs, nob, closed = params["fs"], params["overblow_note"], params["closed"]
    bad = []
    for n, rec in notes.items():
        fn = 440.0 * 2 ** ((n - 69) / 12)
        base = fn / 3 if n >= nob else fn
        ratios = [1, 2, 3, 4] if closed else [1, 3, 5, 7]
        first = 2 * base if closed else base
        found = peaks(rec, fs, 0.5 * first, first * (ratios[-1] + 0.5), 4)
        if len(found) < 4:
            bad.append(f"note {n}: only {len(found)} peaks")
            continue
        if abs(found[0] / first - 1) > 0.03:
            bad.append(f"note {n}: first peak {found[0]:.2f} Hz, expected {first:.2f}")
        for r, p in zip(ratios[1:], found[1:]):
            if abs(p / found[0] / r - 1) > 0.015:
                bad.append(f"note {n}: peak ratio {p / found[0]:.4f}, expected {r}")
    return bad


def bore_reference(P, n, z):
    """Z(z) of note n from the geometry, by the closed forms of the bore model."""
    fs, c, a4 = P["fs"], 340.0, 440.0
    rt, theta, Le, re, thE = P["tube_radius"], P["theta"], P["emb_length"], P["emb_radius"], P["emb_theta"]
    rc = max(P["cup_radius"], 1e-4)
    B, GZ, sx = P["ap"], P["emb_gain"], P["extremity_sign"]
    if Le != 0 and thE != 0:
        xe = re / np.sin(thE / 2)
        W = re / np.sqrt(xe / (xe + Le))
        rl = (1 + 5 / 12 * Le / xe) ** 2 * W
    else:
        W, rl = re, re
    St, Se, Sc = np.pi * rt ** 2, np.pi * W ** 2, np.pi * rc ** 2
    V, lc = 2 * np.pi / 3 * rc ** 3, 2 / 3 * rc
    wm = 2 * np.pi * fs if Le == 0 else min(fs / 2.001, c * np.sqrt(Se / (Le * V)))
    M = Le != 0 and 0 < wm < np.pi * fs
    t = u = 0.0
    if Le != 0:
        em = np.exp(-0.2003669480401238 * Le * P["loss_emb"] * np.sqrt(wm / 2) / (rl * c ** 1.5))
        t = (1 - em) / (1 + em)
        u = Le * (1 - t) / c
    Lm = Le + lc if Le != 0 else 0.0
    G = c / 4 / (a4 * 2 ** ((n - 69) / 12)) - Lm
    if n >= P["overblow_note"]:
        G *= 3
    G = max(G, 170 / fs)
    cone = theta != 0
    if not cone:
        om, rbar = 2 * np.pi * 85 / G, rt
    else:
        x0 = rt / np.sin(theta / 2)
        om = 85 * (9 * np.pi ** 2 * x0 + 12 * np.pi * G + 16 * G) / ((4 * x0 + 3 * np.pi * x0 + 4 * G) * G)
        rbar = (1 + 5 / 12 * G / x0) * rt
    if M:
        w1, w2 = min(om, wm), max(om, wm)
    elif not cone:
        w1, w2 = om, 3 * om
    else:
        w1 = om
        w2 = 85 * (49 * np.pi ** 2 * x0 + 28 * np.pi * G + 16 * G) / (((4 + 7 * np.pi) * x0 + 4 * G) * G)
    alpha = -0.2003669480401238 * P["tube_losses"] * G / (rbar * c ** 1.5)
    g1, g2 = np.exp(alpha * np.sqrt(2 * w1)), np.exp(alpha * np.sqrt(2 * w2))
    C1, C2 = np.cos(w1 / fs), np.cos(w2 / fs)
    h1, dl = g1 * C1 - g2 * C2, g1 - g2
    q2 = h1 - np.sqrt(h1 ** 2 - dl ** 2)
    p = q2 / dl
    b = sx * np.sqrt((C1 - C2) * g2 * 2 * g1 * q2) / dl
    K = -b
    D = int(np.floor(G * fs / 170 + (C1 - p) * p / ((2 * C1 - p) * p - 1) + 0.5))
    x, w = 1 / z, z ** (-float(D))
    allpass = M or not cone
    Pl = (1 - p * x) * (1 + B * x) if allpass else 1 - p * x
    E = w * K * (B + x) if allpass else w * K
    m = c / (2 * fs * x0) if cone else 0.0
    if not M:
        if not cone:
            return D, GZ * (Pl + E) / (Pl - E)
        return D, GZ * (1 - x) * (Pl + E) / (Pl * ((1 - x) + m * (1 + x)) - (1 - m) * (1 - x) * E)
    if cone:
        zb = (1 - x) * (Pl + E) / (Pl * ((1 - x) + m * (1 + x)) - (1 - x) * E + m * (1 + x) * E)
    else:
        zb = (Pl + E) / (Pl - E)
    s = 2 * fs * (1 - x) / (1 + x)
    return D, GZ / (s * V / (c * St) + 1 / (zb + (s * u + t) * St / Se))


def expansion(params, notes):
    bad = []
    fs = params["fs"]
    f = np.linspace(20, fs / 2 - 20, 3001)
    z = np.exp(2j * np.pi * f / fs)
    for n, rec in notes.items():
        D, ref = bore_reference(params, n, z)
        if D != rec["D"]:
            bad.append(f"note {n}: delay {rec['D']}, expected {D}")
            continue
        got = record_impedance(rec, z)
        err = np.max(np.abs(got - ref) / np.abs(ref))
        if not err < 1e-9:
            bad.append(f"note {n}: relative error {err:.3g}")
    return bad


def mouthpiece_filter(params, notes):
    fs, c = params["fs"], 340.0
    rt, Le, re, a = params["tube_radius"], params["emb_length"], params["emb_radius"], params["loss_emb_rad"]
    rc = max(params["cup_radius"], 1e-4)
    St, Se, Sc, lc = np.pi * rt ** 2, np.pi * re ** 2, np.pi * rc ** 2, 2 / 3 * rc
    if params["localized"] == 1:
        ab = 1 - a
        nl = 1 / (Le * Sc * ab * fs ** 2 * lc / (4 * c ** 2 * Se))
        J1 = fs * (Sc * lc + Se * Le) / (2 * c)
        J2 = fs * St * (Se * lc + Sc * Le) / (2 * c * Se * Sc)
        Hl = nl * Se * Le * ab * fs ** 2 * lc / (4 * c ** 2 * Sc)
        k = [a, 1, -nl * ab * J1 / St, nl * ab - 2, nl * ab * J1 / St, 1, Hl, -nl * ab * J2,
             nl * ab * (1 - fs ** 2 * lc * Se * Le / (2 * c ** 2 * Sc)), nl * ab * J2, Hl]
        E = [0, 2, 3, 4]
    else:
        s1 = (1 + Sc / Se + Sc / St + Se / St) / 4
        s2 = (St / Se + St / Sc + Se / Sc) / 4 + 1 / 4
        nd = 2 / (s1 + s2) if s1 + s2 >= 2 else 1
        hd = nd * (1 - a)
        k1 = nd * (1 - Sc / St - Se / St + Sc / Se) / 4
        k6 = nd * (1 + Se / Sc - St / Sc - St / Se) / 4
        k = [a, k1, -a * k1, hd * ((Se / St - Sc / St - Sc / Se) / 4 + 1 / 4),
             hd * (1 + Sc / St - Sc / Se - Se / St) / 4, hd * s1, k6, -a * k6,
             hd * (1 + St / Se - St / Sc - Se / Sc) / 4, hd * ((St / Sc - St / Se - Se / Sc) / 4 + 1 / 4), hd * s2]
        Kb, Kc = int(np.floor(Le * fs / 170 + 0.5)), int(np.floor(lc * fs / 170 + 0.5))
        E = [0, Kb, Kc, Kb + Kc]
    got = params["emb"]
    bad = []
    if [int(v) for v in got[11:]] != E:
        bad.append(f"tap delays {got[11:]}, expected {E}")
    for i, (g, r) in enumerate(zip(got[:11], k)):
        if abs(g - r) > 1e-12 * max(1.0, abs(r)):
            bad.append(f"k{i} {g!r}, expected {r!r}")
    return bad


def cookbook(params, notes):
    """Band-pass and transient records against scipy's responses of the cookbook designs."""
    fs, W, Q, Qt = params["fs"], params["bp_width"], params["bp_q"], params["tr_q"]
    bad = []
    for line in open(sys.argv[2]):
        w = line.split()
        if not w or w[0] != "filter":
            continue
        n = int(w[1])
        v = [float(x) for x in w[2:]]
        a, b, ta, tb = v[0:5], v[5:10], v[10:13], v[13:16]
        fn = 440 * 2 ** ((n - 69) / 12)
        # the cascade of a low-pass at fn*W and a high-pass at fn/W, each from its own design
        def design(f0, q, kind):
            w0 = 2 * np.pi * f0 / fs
            al = np.sin(w0) / (2 * q)
            cw = np.cos(w0)
            if kind == "low":
                bb = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2]
            else:
                bb = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]
            return bb, [1 + al, -2 * cw, 1 - al]
        lb, la = design(fn * W, Q, "low")
        hb, ha = design(fn / W, Q, "high")
        # the same rational function: coefficients of the normalised cascade, and its response
        ref_b, ref_a = np.convolve(lb, hb), np.convolve(la, ha)
        ref_b, ref_a = ref_b / ref_a[0], ref_a / ref_a[0]
        if not (np.allclose(b, ref_b, rtol=1e-9, atol=1e-15) and np.allclose(a, ref_a, rtol=1e-9, atol=1e-15)):
            bad.append(f"note {n}: band-pass coefficients differ")
        grid = np.linspace(1, fs / 2 - 1, 2000)
        _, h_ref = signal.freqz(ref_b, ref_a, worN=grid, fs=fs)
        _, h_got = signal.freqz(b, a, worN=grid, fs=fs)
        if np.max(np.abs(h_got - h_ref)) > 1e-4 * np.max(np.abs(h_ref)):  # poles near z = 1 are touchy
            bad.append(f"note {n}: band-pass response differs")
        centre = np.abs(signal.freqz(b, a, worN=[fn], fs=fs)[1][0])
        edges = np.abs(signal.freqz(b, a, worN=[fn / W / 4, min(fn * W * 4, fs / 2 - 1)], fs=fs)[1])
        if fn * W * 4 < fs / 2 and not (centre > edges).all():
            bad.append(f"note {n}: the pass band is not around {fn:.1f} Hz")
        tbb, taa = design(fn, Qt, "low")
        ref_tb, ref_ta = np.array(tbb) / taa[0], np.array(taa) / taa[0]
        if not (np.allclose(tb, ref_tb, rtol=1e-9, atol=1e-15) and np.allclose(ta, ref_ta, rtol=1e-9, atol=1e-15)):
            bad.append(f"note {n}: transient low-pass differs")
        _, t_ref = signal.freqz(ref_tb, ref_ta, worN=grid, fs=fs)
        _, t_got = signal.freqz(tb, ta, worN=grid, fs=fs)
        if np.max(np.abs(t_got - t_ref)) > 1e-6 * np.max(np.abs(t_ref)):
            bad.append(f"note {n}: transient response differs")
    return bad


def read_samples(path):
    for line in open(path):
        w = line.split()
        if w and w[0] == "samples":
            return np.array([float(x) for x in w[1:]])
    return np.array([])


def rendered(params, notes):
    """Output 1 of a held note: harmonic partials, and a fundamental on one of the bore's peaks."""
    fs = params["fs"]
    x = read_samples(sys.argv[2])
    x = (x - x.mean()) * np.hanning(len(x))
    size = 1 << 20
    mag = np.abs(np.fft.rfft(x, size))
    freqs = np.fft.rfftfreq(size, 1 / fs)
    top = mag.max()
    idx, _ = signal.find_peaks(mag, height=0.03 * top, distance=int(20 * size / fs))
    idx = [i for i in idx if freqs[i] > 20]
    if not idx:
        return ["no partial found"]
    f = [freqs[i] for i in idx]
    f0 = f[0]
    bad = []
    for p in f[1:8]:
        k = round(p / f0)
        if k < 1 or abs(p / (k * f0) - 1) > 0.005:
            bad.append(f"partial {p:.2f} Hz is not a multiple of {f0:.2f} Hz")
    rec = next(iter(notes.values()))
    found = peaks(rec, fs, 20.0, 4 * f0, 12)
    if not any(abs(f0 / p - 1) < 0.05 for p in found):
        bad.append(f"fundamental {f0:.2f} Hz is on none of the peaks {list(np.round(found, 1))}")
    return bad


def strong_peaks(rec, fs):
    n = np.floor(fs / 2)
    m = np.arange(1, 2001)
    z = np.exp(1j * np.pi * m / n)
    x = 1 / z
    w = x ** rec["D"]
    N = sum(g * x ** k for k, g in enumerate(rec["g"])) + w * sum(e * x ** k for k, e in enumerate(rec["e"]))
    Q = 1 - sum(c * x ** k for k, c in enumerate(rec["c"]) if k) - w * sum(f * x ** k for k, f in enumerate(rec["f"]))
    v = Q.imag * N.real - Q.real * N.imag
    out = []
    for l in range(2, 1999):
        X, Y = v[l - 2], v[l - 1]
        if Y >= 0 and X <= 0:
            out.append(l if Y < abs(X) else l - 1)
    return out[:128]


def strong(params, notes):
    fs, P, B0, a4 = params["fs"], int(params["piston"]), int(params["pitchbase"]), 440.0
    bad, lists = [], []
    T = None
    for k in range(P):
        f = max(B0 - k, 0)
        pk = strong_peaks(notes[f], fs)
        lists.append(pk)
        j = len(pk)
        if j < 2:
            bad.append(f"combination {k}: fewer than two peaks")
            continue
        s = pk[1] / 2 + (pk[2] / 3 if j >= 3 else 0) + (pk[3] / 4 if j >= 4 else 0)
        F = s / (min(j, 4) - 1)
        if k == 0:
            T = a4 * 2 ** ((np.floor(np.log(F / a4) * 12 / np.log(2) + 69.5) - 69) / 12)
        if abs(F - T * 2 ** (-k / 12)) > 1.0:
            bad.append(f"combination {k}: fundamental {F:.3f} Hz, expected {T * 2 ** (-k / 12):.3f}")
    table = [int(v) for v in params["corresp"]] if "corresp" in params else []
    for i in range(20, 91):
        c = np.floor(a4 * 2 ** ((i - 69) / 12) + 0.5)
        best, bound = 0, 1000
        for k, pk in enumerate(lists):
            for p in pk:
                if bound >= abs(p - c):
                    best, bound = k, abs(p - c)
        if table and table[i] != max(B0 - best, 0):
            bad.append(f"played note {i} maps to {table[i]}, nearest peak gives {max(B0 - best, 0)}")
    return bad


def weak(params, notes):
    fs, a4, nob, hole, zc = params["fs"], 440.0, params["overblow_note"], params["register_hole"], params["z_cor"]
    lip = params["lip"]
    Da, l = int(lip[0]), lip[1:]
    n = np.floor(fs / 2)
    u, pz = 0.5659453309702791 * zc, 0.5830951894845301 * zc
    bad = []
    for d, rec in notes.items():
        fd = a4 * 2 ** ((d - 69) / 12)
        if fd < 20:
            continue
        I = 2 if d >= nob else 1
        K = hole if d >= nob else 1.0
        start = min(max(np.floor(fd / (1.5 * I) + 0.5), 20), 4000)
        b = np.arange(start + 1, min(4096, n - 1) + 1, 0.05)
        w = np.pi * b / n
        x = np.exp(-1j * w)
        e = lambda k: x ** k
        A = 1 - l[0] * e(1) - l[1] * e(2) - l[2] * e(3) - l[3] * e(Da) - l[4] * e(Da + 1) - l[5] * e(Da + 2)
        B = l[6] * e(1) + l[7] * e(2) + l[8] * e(3) + l[9] * e(Da) + l[10] * e(Da + 1) + l[11] * e(Da + 2)
        psi = (((1 + u) * A - pz * B) / ((1 - u) * A + pz * B)).imag
        D, R = rec["D"], int(rec["R"])
        N = sum(g * e(k) for k, g in enumerate(rec["g"])) + sum(v * e(D + k) for k, v in enumerate(rec["e"]))
        Q = 1 - sum(c * e(k) for k, c in enumerate(rec["c"]) if k) - sum(v * e(D + k) for k, v in enumerate(rec["f"]))
        if d >= nob:
            N = N + (1 - K) * sum(v * e(R + k) for k, v in enumerate(rec["e"]))
            Q = Q - (1 - K) * sum(v * e(R + k) for k, v in enumerate(rec["f"]))
        phi = ((N - Q) / (N + Q)).imag - psi
        prev = np.concatenate(([1.0], phi[:-1]))
        cross = np.nonzero((prev >= 0) & (phi <= 0))[0]
        if len(cross) < I:
            bad.append(f"note {d}: fewer than {I} crossings")
            continue
        F = b[cross[I - 1]] * fs / (2 * n)
        if abs(F - fd) > 2 + 2 * fd ** 2 / fs:
            bad.append(f"note {d}: crossing at {F:.2f} Hz, note at {fd:.2f} Hz")
    return bad


if __name__ == "__main__":
    mode, path = sys.argv[1], sys.argv[2]
    params, notes = read(path)
    failures = {"acoustics": acoustics, "expansion": expansion, "mouthpiece": mouthpiece_filter,
                "cookbook": cookbook, "rendered": rendered, "strong": strong, "weak": weak}[mode](params, notes)
    for line in failures:
        print(line)
    if not failures:
        print("ok")
