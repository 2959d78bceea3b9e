// The zt5 electric piano model that the tine and the reed types share: bilinear mallet and damper
// filters and a bank of coupled trapezoidal resonators solved without delay every sample.
#pragma once

#include "modular/module.h"
#include "modules/instruments/electric_piano_frame.h"

namespace qel::zt5 {

// A resonance value that glides to its target after a release.
struct Glide {
    float value = 0.0f;
    float target = 0.0f;
    float kappa = 0.0f;
    int32_t remaining = 0;
};

struct Zt5Data {
    ep::Frame frame;
    float P0 = 0.0f, P1 = 0.0f, P2 = 0.0f, P3 = 0.0f; // mallet
    float w1 = 0.0f, my1 = 0.0f, my2 = 0.0f, my3 = 0.0f;
    float Q0 = 0.0f, Q1 = 0.0f, Q2 = 0.0f, Q3 = 0.0f; // damper
    float v = 0.0f, o1 = 0.0f, o2 = 0.0f, s3 = 0.0f, k4 = 0.0f, k5 = 0.0f;
    float env = 0.0f;
    float Gf = 0.0f, Af = 0.0f; // level follower
    // Parameter copies.
    float T = 0.0f, D1 = 0.0f, D2 = 0.0f, D3 = 0.0f; // damping values per sample
    float M2 = 0.0f, A2 = 0.0f, A2cos = 0.0f, A2sin = 0.0f, E3 = 0.0f;
    // Latched at attack computations.
    float A1 = 0.0f, A3 = 0.0f, noiseRatio = 0.0f;
    // Per-block bonus factors.
    float B1 = 1.0f, B3 = 1.0f, B4 = 1.0f, B4n = 1.0f, kA = 0.0f, kB = 0.0f, burstOn = 0.0f, burstOff = 0.0f;
    // The bank: resonators 0 and 1 at the tone, 2 the tine (or overtone), 3 its partial.
    float G[4] = {};
    float chi[4] = {};
    float Q0value = 4250.0f;
    Glide Q[3]; // resonance of resonators 1..3
    Glide QN;
    float p[4] = {}, q[4] = {};
    float theta3 = 0.0f, pN = 0.0f, qN = 0.0f;
    float cr = 0.0f, M = 1.0f;
    float overtoneOmega = 0.0f; // reference angular frequency per second of resonator 2
};

// Builds a zt5 record of either variant (ep::kZt5Tine or ep::kZt5Reed).
CModule* createZt5(const char* typeId, const char* line, int variant) noexcept;

} // namespace qel::zt5
