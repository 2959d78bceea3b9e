#!/usr/bin/python3
"""Resonance frequencies of the zt5 electric piano's coupled resonator bank.

Arguments: sample rate, G0..G3, chi0..chi3, Q0..Q3, theta3, QN, cr. The per-sample update without
input is linear in the ten states (p0..p3, q0..q3, pN, qN); it is applied to each unit vector to
build its matrix, whose eigenvalues' angles are the resonances. Prints one frequency in Hz per
line, ascending, each once.
"""
import sys

import numpy as np


def step(s, G, chi, Q, theta3, QN, cr):
    p = list(s[0:4])
    q = list(s[4:8])
    pN, qN = s[8], s[9]
    g = [x / 2.0 for x in G]
    k = [1.0 / x for x in Q]
    S = [k[i] + g[i] for i in range(4)]
    a = [1.0 / (1.0 + g[i] * g[i] + g[i] * k[i]) for i in range(4)]
    L = [-g[i] * chi[i] * S[i] * a[i] for i in range(4)]
    W = [a[i] * chi[i] * (q[i] * S[i] + p[i]) for i in range(4)]
    gN = theta3 / 2.0
    aN = 1.0 / (1.0 + gN * gN + gN / QN)
    ct = aN / cr
    u = (aN * (pN + gN * qN + qN / QN) - ct * sum(W)) / (ct * sum(L) - 1.0)
    b0 = (W[0] + L[0] * u) / chi[0] + u
    d0 = q[0] - g[0] * b0
    np_ = [p[0] + G[0] * d0]
    nq = [q[0] - G[0] * b0]
    for i in range(1, 4):
        b = -(W[i] + L[i] * u) / chi[i] - u
        d = q[i] + g[i] * b
        np_.append(p[i] + G[i] * d)
        nq.append(q[i] + G[i] * b)
    dN = qN + gN * u
    return np.array(np_ + nq + [pN + theta3 * dN, qN + theta3 * u])


def main():
    v = [float(x) for x in sys.argv[1:]]
    sr, G, chi, Q, theta3, QN, cr = v[0], v[1:5], v[5:9], v[9:13], v[13], v[14], v[15]
    m = np.column_stack([step(np.eye(10)[j], G, chi, Q, theta3, QN, cr) for j in range(10)])
    angles = sorted({round(abs(np.angle(z)) * sr / (2.0 * np.pi), 4) for z in np.linalg.eigvals(m)})
    for f in angles:
        if f > 1.0:
            print("%.4f" % f)


main()
