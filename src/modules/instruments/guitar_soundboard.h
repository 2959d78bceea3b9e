// "guitar_soundboard": a guitar body for the summed strings, a four-line feedback delay network
// (the plate) with lossy lines and a high-pass after it, beside two band-pass body resonators;
// seven compensation inputs are subtracted. The px1 type runs the same model with its own constants.
#pragma once

#include "modular/module.h"
#include "params/direct_parameter.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"

namespace qel {

namespace soundboard {

constexpr int kLines = 4;
constexpr int kLineSize = 1024;
constexpr int kLongestLine = kLineSize - 1;
constexpr int kInputs = 8; // the signal and seven compensation signals
constexpr int kOutputs = 1;

enum Id {
    kSize = 1,
    kBodyDecay = 3,
    kPlateTone = 4,
    kPlateDecay = 5,
    kDecayOffset = 20,
    kApplyOffset = 30,
    kBodyAmp1 = 8080,
    kBodyAmp2 = 8081,
};

// What tells the two types apart.
struct Variant {
    const char* typeId;
    bool px1;                      // third-order line filters, plain output taps, read-back by position
    float lineSeconds[kLines];     // line lengths at size factor 1
    float mix[kLines][kLines];     // feedback matrix
    float inputGain[kLines];
    float outputGain[kLines];
    float plateToneMax;
    float bodyAmp2Default;
};

// y = d0 w + d1 w1 + d2 w2 + d3 w3 with w = x - (p1 w1 + p2 w2 + p3 w3).
struct LossFilter {
    float d[4] = {};
    float p[4] = {1.0f, 0.0f, 0.0f, 0.0f}; // p[0] is the leading 1
    float w[3] = {};                       // w[n-1], w[n-2], w[n-3]
};

// Second-order section in the second direct form: h = x - (a1 h1 + a2 h2), y = b0 h + b1 h1 + b2 h2.
struct Section {
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float h1 = 0.0f, h2 = 0.0f;
};

struct Data {
    const Variant* variant = nullptr;
    float sampleRate = 44100.0f;

    Parameter_T<LinearDriver, ParameterFloatValue> decayOffset;   // id 20, in position units
    EnumParameter size;                                           // id 1
    Parameter_T<ExponentialDriver, ParameterFloatValue> bodyDecay;  // id 3, a rate: larger decays faster
    Parameter_T<ExponentialDriver, ParameterFloatValue> plateDecay; // id 5
    Parameter_T<ExponentialDriver, ParameterFloatValue> plateTone;  // id 4
    DirectParameter bodyAmp1;                                     // id 8080
    DirectParameter bodyAmp2;                                     // id 8081

    float kb = 0.0f; // effective body decay
    float kp = 0.0f; // effective plate decay
    int sizeIndex = 2;
    float g = 1.0f; // size factor

    float line[kLines][kLineSize] = {};
    int readIndex = 0;
    int writeIndex[kLines] = {};
    int length[kLines] = {};
    LossFilter loss[kLines];
    Section highpass;
    Section body[2];

    // Base type: the knob positions last received for ids 3, 4 and 5.
    float knobBodyDecay = 0.0f, knobPlateTone = 0.0f, knobPlateDecay = 0.0f;
};

inline Data& dataOf(CModule* record) noexcept { return *static_cast<Data*>(moduleData(record)); }

// Reads "%f %d %63s" and builds the record of a variant, typed "guitar_soundboard".
CModule* create(const Variant& variant, const char* line) noexcept;

// A decay parameter's value at its own position plus decay_offset, the position left as it was.
float effectiveDecay(Data& d, Parameter_T<ExponentialDriver, ParameterFloatValue>& decay) noexcept;
// Lengths, cleared lines and every filter from the current parameters.
void rebuild(Data& d) noexcept;
void designLineFilters(Data& d) noexcept;
void designBodyResonators(Data& d) noexcept;

} // namespace soundboard

// Line: sample rate, an unused integer, instance name.
CModule* create_guitar_soundboard(const char* line) noexcept;

} // namespace qel
