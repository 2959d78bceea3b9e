// VessorGain: the input times the gliding gain.
#include "modules/instruments/vessor_gain.h"

#include "modular/adapters.h"

namespace qel {

void VessorGain::setUp(std::istream&)
{
    // The bounds 0.177828 and 5.62341 are the linear factors for -15 dB and +15 dB, and the
    // default of 1.0 is 0 dB. A hundredth of the sample rate is 480 samples at 48000 Hz.
    gain.init(1, 0.177828f, 5.62341f, 1.0f, sampleRate() / 100, "gain", 10);
    registerParameter(&gain);
}

void VessorGain::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    for (int i = 0; i < n; ++i) {
        // Each sample uses the current ramp value, and the ramp advances afterwards. The ramp
        // therefore moves one step per sample.
        out[i] = in[i] * gain.getValue();
        gain.ramp().advance();
    }
}

CModule* create_vessor_gain(const char* line) noexcept { return createAdaptedModule<VessorGain>("vessor_gain", line); }

} // namespace qel
