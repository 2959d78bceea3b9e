// DirectSyncLFO ("direct_sync_lfo"): a six-waveform LFO, free in cycles per minute or locked to
// clock edges in musical divisions, with gate restart and smoothed On and Gain factors.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/lfo_waveform.h"
#include "dsp/beat_clock.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"

#include <iosfwd>

namespace qel {

// Input 1 the clock (rising edges while synchronised), input 2 unused, input 3 the gate;
// output 1 the LFO signal.
class DirectSyncLFO : public StandardModule {
public:
    static constexpr int kInputs = 3;
    static constexpr int kOutputs = 1;

    enum ParameterId {
        kOn = 1,
        kGain = 2,
        kWaveshape = 3,
        kPulseWidth = 4,
        kLfoSync = 5,
        kLfoRate = 6,
        kResetOnGate = 7,
        kDephase = 8,
        kKx1Compatibility = 9,
    };

    BeatClock clock;
    LfoWaveform waveform;
    bool lastGate = false;

    DirectSmoothParameter on;
    DirectSmoothParameter gain;
    DirectParameter waveshape;
    DirectParameter pulseWidth;
    ModulatableParameter<DirectParameter> lfoSync;
    ModulatableParameter<DirectParameter> lfoRate; // cycles per minute; its modulation is in octaves
    DirectParameter resetOnGate;
    DirectParameter dephase;
    DirectParameter kx1Compatibility;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;

    // Starts the next sample at the Dephase phase, with On and Gain on their targets.
    virtual void restart();

private:
    void applyRate() noexcept;
    void applyShape() noexcept;
};

// Line: sample rate, buffer size, instance name.
CModule* create_direct_sync_lfo(const char* line) noexcept;

} // namespace qel
