// "comb": a feedback comb filter tuned like an oscillator, its loop one period of a pitch.
#pragma once

#include "dsp/three_point_reader.h"
#include "modular/module.h"

namespace qel {

constexpr int kCombLineLength = 8192; // a power of two: positions wrap with a mask
constexpr int kCombFractions = kFracSteps; // the delay is read to 1/64 sample, weights from t_frac_table
// The longest delay read: the three taps stay behind the sample being written.
constexpr float kCombMaxDelay = kCombLineLength - 2 - 1.0f / kCombFractions;

struct CombData {
    float sampleRate;
    float delayLine[kCombLineLength];
    float coarse; // base pitch in octaves, log2 of Hz
    float fine;   // octaves
    int range;    // octaves
    float pitch;  // range + fine + coarse
    float delay;  // samples: sample rate / 2^pitch - 0.5
    int previousInteger;
    int previousFraction; // 0 .. 63
    int writeIndex;
    int readIndex;
    float feedback;
    float modulation1; // octaves per unit of input 2
    float modulation2; // octaves per unit of input 3
    float weight0;
    float weight1;
    float weight2;
    float tap0; // newest of the last three line values read
    float tap1;
    float tap2;
};

// "%f %d %63s": sample rate, buffer size, instance name. Inputs: audio, pitch modulation 1 and 2
// (octaves, positive raises the pitch); output: the delayed (wet) signal. Processes by blocks only.
CModule* create_comb(const char* line);

} // namespace qel
