// ObjectResonator: a bank of up to 71 two-pole modal resonators that makes a force signal ring like a struck object.
#pragma once

#include "dsp/smoothed_control.h"

#include <cstdint>

namespace qel {

// a^b with the fractional part of the exponent interpolated linearly between whole powers.
float approxPow(float a, float b);

// The DSP core of the object-resonator effect. The owner constructs it, calls init() once at its
// sample rate, then per block aims `forceInput` at count force samples, writes the controls' targets
// and calls process(count), which fills `audioOutput`. Everything after init() is allocation-free.
class ObjectResonator {
public:
    static constexpr int kMaxModes = 71;
    static constexpr int kMaxBlock = 256;

    enum Control {
        kPitch,          // octaves above middle C
        kDecay0,         // decay time scale, seconds
        kGamma,          // exponent of the decay time's dependence on mode frequency
        kImpFreq,        // exponent of the excitation's dependence on mode frequency
        kExciX,          // excitation position, fraction of the object
        kQuality,        // number of modes
        kLowCutMode,     // modes below this ratio + 1 are attenuated
        kType,           // 0 string, 1 beam, 2 marimba bar, 3 circular membrane, 4 rectangular membrane, 5 plate
        kInharmonicity,  // stretch (positive) or compression (negative) of the mode frequencies
        kReset,          // clears the resonators while at or above 0.5 and on each crossing of 0.5
        kControlCount
    };

    enum ObjectType { kString, kBeam, kMarimba, kCircularMembrane, kRectangularMembrane, kPlate };

    const float* forceInput = nullptr;
    const char* inputName = "kForceInput";
    float audioOutput[kMaxBlock] = {};
    const char* outputName = "kAudioOutput";
    SmoothedControl controls[kControlCount];

    float sampleRate = 44100.0f;
    int pointCount = 73;
    uint8_t is2D = 0;
    const float* ratios = nullptr;
    const float* shapes = nullptr;
    // Per-mode coefficients c0 .. c4, the two resonator states, and c5.
    float gain[kMaxModes] = {};
    float a1[kMaxModes] = {};
    float a2[kMaxModes] = {};
    float tapA[kMaxModes] = {};
    float tapB[kMaxModes] = {};
    float stateA[kMaxModes] = {};
    float stateB[kMaxModes] = {};
    float tapDirect[kMaxModes] = {};
    uint8_t started = 0;
    float previousPitch = 0.0f;

    // Fills the process-wide mode tables on first use, then sets the controls, names and
    // coefficients to their starting values. A sample rate that is not a positive finite number
    // is refused (false) and 44100 Hz is used instead.
    bool init(float rate);
    // Silences the resonators; the next block starts afresh, without gliding.
    void reset();
    // Renders count samples (1 .. 256; larger counts render the first 256) into audioOutput.
    void process(int count);
    // Fills gain[0 .. n-1] from the mode shapes at the excitation point (x, and y on 2-D objects).
    void computeModeGains(float x, float y, float scale, int n, float lowCut);

private:
    void selectType(int type);
    template <int G>
    void runModes(int first, int N, const float (*start)[kMaxModes], const float* x, float* out);
};

} // namespace qel
