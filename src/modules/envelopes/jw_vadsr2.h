// JwVadsr2Module ("jw_vadsr2"): the five-point ADSR envelope with a falling sustain, per-stage
// curves, level and attack-time modulation, legato, free run, loops and an on/off switch.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/multi_segment_envelope.h"
#include "params/enum_parameter.h"
#include "params/envelope_curve_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

namespace qel {

class JwVadsr2Module : public StandardModule {
public:
    static constexpr int kInputs = 2;  // gate, modulation (0..1, centred on 0.5)
    static constexpr int kOutputs = 3; // the envelope, three times
    static constexpr int kStateVersion = 2;

    using EnvelopeCurveParameter = qel::EnvelopeCurveParameter;

    enum ParameterId : int {
        kAttackId = 1,
        kDecayId = 2,
        kSustainId = 3,
        kSustainTimeId = 4,
        kReleaseId = 5,
        kAmpModId = 6,
        kAttackModId = 7,
        kLinExpId = 8,
        kLinExpDecayId = 9,
        kLinExpSustainId = 10,
        kLinExpReleaseId = 11,
        kLinExpAllId = 12,
        kLegatoId = 13,
        kFreeRunId = 14,
        kLoopId = 15,
        kOnOffId = 65535,
    };

    enum Loop : int { kLoopOff = 0, kLoopAD = 1, kLoopADR = 2, kLoopOnce = 3 };

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;
    int acceptsService(int kind) override;

    MultiSegmentEnvelope envelope;

    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> attack;
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> decay;
    ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>> sustain;
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> sustainTime;
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> release;
    Parameter_T<LinearDriver, ParameterFloatValue> ampMod;
    Parameter_T<LinearDriver, ParameterFloatValue> attackMod;
    EnvelopeCurveParameter linExp;
    EnvelopeCurveParameter linExpDecay;
    EnvelopeCurveParameter linExpSustain;
    EnvelopeCurveParameter linExpRelease;
    EnvelopeCurveParameter linExpAll; // "lin_exp_not_saved": sets every curve at once
    EnumParameter legato;
    EnumParameter freeRun;
    EnumParameter loop;
    EnumParameter onOff;

    float heldGate = 0.0f;

private:
    int loopMode() const noexcept { return loop.data.value; }
    bool freeRunning() const noexcept { return freeRun.data.value == 1; }
    // The sustain stage's time: none while free-running, else the modulated time within 0.1..1000 s.
    float sustainSeconds() const noexcept;
    void applyLoop() noexcept;
    void setEveryCurve(bool exponential) noexcept;
};

// "rate buffer name": reads nothing more; null (with the engine diagnostic) without a positive rate.
CModule* create_jw_vadsr2(const char* line);

} // namespace qel
