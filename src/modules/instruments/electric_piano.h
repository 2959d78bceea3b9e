// "electric_piano": one voice of a tine piano: mallet, damper noise, four modes of the fork and a
// pickup with two switchable curves.
#pragma once

#include "modular/module.h"
#include "modules/instruments/electric_piano_frame.h"

namespace qel {

struct ElectricPianoMode {
    int32_t active = 0;
    float b = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;
};

struct ElectricPianoData {
    ep::Frame frame;
    float P0 = 0.0f, P1 = 0.0f, P2 = 0.0f, P3 = 0.0f; // mallet
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
    float Q0 = 0.0f, Q1 = 0.0f, Q2 = 0.0f, Q3 = 0.0f; // damper
    float h1 = 0.0f, h2 = 0.0f, h3 = 0.0f, h4 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f; // the excitation one and two samples back
    ElectricPianoMode modes[4]; // tone, tine, tine partial, noise
    float T = 0.0f, D1 = 0.0f, A1 = 0.0f, D2 = 0.0f, M2 = 0.0f, A2 = 0.0f, A2cos = 0.0f, A2sin = 0.0f;
    float D3 = 0.0f, E3 = 0.0f, A3 = 0.0f;
};

// "%f %d %63s": sample rate, an unused integer, instance name. Inputs gate, pitch in octaves,
// velocity (-1..1) and two unread; outputs audio and a copy of the gate.
CModule* create_electric_piano(const char* line);

} // namespace qel
