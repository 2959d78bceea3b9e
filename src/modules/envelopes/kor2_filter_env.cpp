// Korvex2FilterEnv: gate smoothing for legato, per-note level and the two-point breakpoint envelope.
#include "modules/envelopes/kor2_filter_env.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "dsp/fast_pow2.h"

namespace qel {

namespace {

constexpr int kDecayId = 1;
constexpr int kReleaseId = 2;
constexpr float kGateThreshold = 0.1f;
// Legato smoothing: the gate decays by this factor per sample once the key is let go, so a gap
// of up to 43 samples between two notes keeps it above the threshold.
constexpr float kLegatoKeep = 0.95f;

} // namespace

void Korvex2FilterEnv::setUp(std::istream&)
{
    finished_ = false;
    finishedLength_ = 0;
    amplitude_ = 1.0f;
    lastGate_ = 0.0f;

    const float rate = static_cast<float>(sampleRate());
    envelope.sampleRate = rate;
    envelope.shortTestRate = rate;
    envelope.value = 0.0f;
    envelope.target = 0.0f;
    envelope.remaining = 0;
    envelope.segmentTime = 0.0f;
    envelope.linear = true;
    envelope.index = -1;
    // Every note restarts from 0 at once, whatever the envelope was doing.
    envelope.dampOnRetrigger = true;
    envelope.dampTime = 0.0f;
    envelope.addPoint(1.0f, 1.0f, MultiSegmentEnvelope::kExponential, true); // the decay, held at its end
    envelope.addPoint(1.0f, 1.0f, 0, false);                                // the release

    // Registering passes each value on to the envelope through parameterChanged.
    initDirectParameter(decay, kDecayId, "decay", 1.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(release, kReleaseId, "release", 0.1f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(ampMod, 3, "amp_mod", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(legato, 4, "legato", 0.0f, -kUnboundedValue, kUnboundedValue);
    registerParameter(&decay);
    registerParameter(&release);
    registerParameter(&ampMod);
    registerParameter(&legato);
}

void Korvex2FilterEnv::process(int n)
{
    const float* gateIn = inputBuffer(1);
    const float* modIn = inputBuffer(2);
    float* out = outputBuffer(1);
    float* gateOut = outputBuffer(2);
    const bool smoothGate = legato.value > 0.0f;
    bool silent = true;
    for (int i = 0; i < n; ++i) {
        const float g = gateIn[i];
        const float m = modIn[i] - 0.5f;
        bool gate = false;
        float s = g;
        if (smoothGate) {
            const float sum = g + lastGate_;
            s = sum > 1.0f ? kLegatoKeep : sum * kLegatoKeep;
        }
        if (smoothGate && s < kGateThreshold) {
            lastGate_ = 0.0f;
        } else {
            gate = s > kGateThreshold;
            if (gate && !(lastGate_ > kGateThreshold))
                amplitude_ = fastPow2(ampMod.value * m);
            lastGate_ = s;
        }
        const float level = envelope.process(gate, m, m, 1);
        const float value = (1.0f - level) * amplitude_;
        out[i] = value;
        gateOut[i] = gate ? 1.0f : 0.0f;
        silent = silent && value == 0.0f;
    }
    finished_ = silent;
    finishedLength_ = silent ? (n > 0 ? n : 0) : 0;
}

void Korvex2FilterEnv::parameterChanged(int parameterId, int)
{
    if (parameterId == kDecayId)
        envelope.setPointTime(0, decay.value);
    else if (parameterId == kReleaseId)
        envelope.setPointTime(1, release.value);
}

void Korvex2FilterEnv::reset()
{
    StandardModule::reset();
    envelope.reset();
    finished_ = false;
    finishedLength_ = 0;
}

int Korvex2FilterEnv::acceptsService(int kind)
{
    if (kind != kServiceEnvelopeFinished)
        return 0;
    return finished_ && envelope.index < 0 ? 1 : 0;
}

CModule* create_kor2_filter_env(const char* line) noexcept
{
    return createAdaptedModule<Korvex2FilterEnv>("kor2_filter_env", line);
}

} // namespace qel
