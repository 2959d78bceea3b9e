// "jw_vco" and "jw_vco_dc_fix": the analog oscillator record around JwVcoCore, with its pitch-tracking DC fix.
#pragma once

#include "modular/module.h"
#include "modules/oscillators/jw_vco_core.h"
#include "params/direct_parameter.h"
#include "dsp/linear_ramp.h"
#include "params/parameter_t.h"

namespace qel {

// The DC fix: a two-pole low-pass of the raw wave subtracted from it, a high-pass whose cutoff
// follows the pitch two octaves down.
struct JwVcoDcFix {
    float rate = 44100.0f;
    // 20 Hz at 44100 Hz
    float h0 = 8.1062317e-6f;
    float h1 = -1.9944444f;
    float h2 = 0.9944525f;
    float x1 = 0.0f; // previous input
    float z1 = 0.0f; // previous low-pass outputs
    float z2 = 0.0f;

    void design(float cutoff) noexcept;
    void clear() noexcept { x1 = z1 = z2 = 0.0f; }
    float process(float r) noexcept
    {
        const float z = h0 * x1 - h1 * z1 - h2 * z2;
        z2 = z1;
        z1 = z;
        x1 = r;
        return r - z;
    }
};

// The sample loop installed as the block callback.
enum class JwVcoLoop : int { Sine, FreeSaw, SyncSaw, FreePulse, SyncPulse, Noise };

enum JwVcoWave : int { kJwVcoSine = 0, kJwVcoSaw = 1, kJwVcoPulse = 2, kJwVcoNoise = 3, kJwVcoSyncedPulse = 4 };

struct JwVcoData {
    static constexpr int kControlInterval = 40; // the control step runs every 41 samples

    float sampleRate = 0.0f;
    int bufferSize = 0;
    float log2Rate = 0.0f; // of the construction rate; the pitch keeps it across rate changes

    int waveType = kJwVcoPulse;
    int octave = 0; // -3 .. +3
    int semitones = 0;
    float fine = 0.0f; // octaves
    float freqMod1 = 0.0f;
    float freqMod2 = 0.0f;
    float freqMod2Sign = 1.0f;
    float pulseWidthModSign = 1.0f;
    float envAmountSign = 1.0f;
    float pulseWidthBase = 0.2f; // fraction of the period
    float pulseWidthMod = 0.0f;
    bool syncOn = false;
    bool dcFixOn = false;

    // Pitch envelope, in octaves, stepped once per control step.
    float envCurrent = 0.0f;
    float envStep = 0.0f;
    int envStepsLeft = 0;
    bool envActive = false;
    bool gateLatch = false;

    int controlCountdown = kControlInterval;
    int silenced = 0; // output samples already written as zeros while off

    LinearRamp basePeriod;   // samples; stepped per control step
    LinearRamp slavePeriod;  // samples; per sample
    LinearRamp pulseWidth;   // fraction; per control step
    LinearRamp pulseLength;  // samples; per sample
    LinearRamp masterPeriod; // samples; per sample
    LinearRamp syncRatio;    // per control step
    LinearRamp dcCutoff;     // Hz; per control step

    JwVcoDcFix dcFix;
    JwVcoCore core;
    JwVcoLoop loop = JwVcoLoop::SyncPulse;

    // The sub amount and "sync_ratio" share id 12 and live outside the record's list.
    Parameter_T<ExponentialDriver, ParameterFloatValue> subAmount;
    Parameter_T<ExponentialDriver, ParameterFloatValue> syncRatioParameter;
    Parameter_T<ExponentialDriver, ParameterFloatValue> envAmount; // octaves
    Parameter_T<ExponentialDriver, ParameterFloatValue> envTime;   // seconds
    Parameter_T<LinearDriver, ParameterIntValue> onOff;

    DirectParameter modulatorPitch;     // 23
    DirectParameter keyFollow;          // 24
    DirectParameter keyDetune;          // 25
    DirectParameter subAmountModulator; // 26
    DirectParameter syncRatioModulator; // 27
    DirectParameter envAmountModulator; // 28
    DirectParameter envTimeModulator;   // 29
    DirectParameter mod2Modulator;      // 30
    DirectParameter pwmModulator;       // 31
    DirectParameter pwModulator;        // 32
};

inline JwVcoData* jwVcoData(CModule* record) noexcept { return static_cast<JwVcoData*>(moduleData(record)); }

// The sub amount with its modulator, within [0.01, 1].
float jwVcoSubAmount(const JwVcoData& d) noexcept;

// "rate buffer name"; null (with the engine diagnostic) without a positive rate and the buffer size.
// 4 inputs (gate, frequency modulation 1 and 2, pulse-width modulation), 2 outputs (the second is
// never written).
CModule* create_jw_vco(const char* line) noexcept;
// The same oscillator with the DC fix on.
CModule* create_jw_vco_dc_fix(const char* line) noexcept;

} // namespace qel
