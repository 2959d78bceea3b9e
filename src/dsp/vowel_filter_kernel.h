// Vowel (formant) filter kernel: three band-pass resonances of one of ten vowels, interpolated
// between neighbouring vowels, weighted by their formant amplitudes and summed.
#pragma once

#include "dsp/svf_kernels.h"

#include <cstdint>

namespace qel {

struct FormantBank {
    struct Formant {
        SvfStage stage;
        float damping = 0.0f;
        float normaliser = 0.0f;
    };
    Formant formants[3];
    float gains[3] = {0.0f, 0.0f, 0.0f};
    float steps[3] = {0.0f, 0.0f, 0.0f};
    bool ramping = false;
};

class VowelFilterKernel {
public:
    static constexpr int32_t kVowels = 10;

    const float* input = nullptr; // set by the owner before each call, not owned
    const char* inputName = nullptr;
    float output[kKernelBufferSize] = {};
    const char* outputName = nullptr;
    SmoothedControl cutoff;     // "kCutoff": base frequency in Hz (the first formant of vowel 0)
    SmoothedControl q;          // "kQ": quality factor of every formant
    SmoothedControl vowelIndex; // "kVowelIndex": fractional vowel, 0 to 9
    FormantBank bank;
    float sampleRate = 0.0f;
    bool firstRun = true; // the next design sets the gains at once instead of ramping them

    void prepare(float rate) noexcept;
    bool needsUpdate() noexcept;
    // Places the formants for vowel index `vowel` (clamped to [0, 9]) on `base` Hz. The gains move
    // to their new targets over `rampLength` samples, or at once when it is 0; frequencies jump.
    void designFormants(float rate, float base, float quality, float vowel, int32_t rampLength) noexcept;
    // Redesigns when a control moved (ramping the gains across this call unless it is the first
    // run), then filters `count` samples (at most kKernelBufferSize) from `input` into `output`.
    void process(int32_t count) noexcept;
    // Silences the formants; the next design jumps.
    void clearState() noexcept;
};

// Fixed first-order high-pass at 3000 Hz with gain 4.1 towards the Nyquist frequency.
class BrightHighPass {
public:
    const float* input = nullptr;
    const char* inputName = nullptr;
    float output[kKernelBufferSize] = {};
    const char* outputName = nullptr;
    // Carried like every kernel's controls; the response does not depend on them.
    SmoothedControl cutoff;
    SmoothedControl q;
    SmoothedControl gain;
    float a1 = 0.0f, b0 = 0.0f, b1 = 0.0f;
    float w = 0.0f;
    float sampleRate = 0.0f;

    void prepare(float rate) noexcept;
    bool needsUpdate() noexcept;
    // A control change recomputes the coefficients and clears the state; then filters `count`.
    void process(int32_t count) noexcept;
    void clearState() noexcept { w = 0.0f; }

private:
    void design() noexcept;
};

} // namespace qel
