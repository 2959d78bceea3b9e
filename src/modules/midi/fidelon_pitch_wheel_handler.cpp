// The pitch-wheel handler: per sample, the bend's sign chooses the way and starts the crossfade.
#include "modules/midi/fidelon_pitch_wheel_handler.h"

#include "modular/adapters.h"

#include <algorithm>

namespace qel {

void FidelonPitchWheelHandler::setUp(std::istream&)
{
    pitch.index = 2;
    pitch.name = "pitch";
    pitch.min = 0.0f;
    pitch.max = 4.0f;
    // Ramp lengths are in samples: 50 ms for the parameter and 100 ms for the crossfade, which is
    // 2400 and 4800 samples at 48 kHz.
    pitch.ramp.length = static_cast<int>(static_cast<float>(sampleRate()) * 0.05f);
    pitch.ramp.jumpTo(0.0f);
    registerParameter(&pitch);
    crossfade_.length = static_cast<int>(static_cast<float>(sampleRate()) * 0.1f);
}

void FidelonPitchWheelHandler::snapAll() noexcept
{
    // The base module's parameters and the crossfade are both jumped to their targets.
    StandardModule::reset();
    crossfade_.snap();
}

void FidelonPitchWheelHandler::reset()
{
    snapAll();
    // The snap is also deferred to the start of the next block, where it runs once more.
    snapPending_ = true;
}

void FidelonPitchWheelHandler::process(int n)
{
    if (snapPending_) {
        snapAll();
        snapPending_ = false;
    }
    const float* pitchIn = inputBuffer(1);
    const float* bendIn = inputBuffer(2);
    float* pitchOut = outputBuffer(1);
    float* upOut = outputBuffer(2);
    float* restOut = outputBuffer(3);
    float* bentOut = outputBuffer(4);
    if (!pitchIn || !bendIn || !pitchOut || !upOut || !restOut || !bentOut)
        return;
    for (int i = 0; i < n; ++i) {
        // b is the parameter with its modulation, clamped to 0 .. 4, plus the raw bend input. Only
        // the input can make b zero or negative.
        const float b = std::clamp(pitch.ramp.current + pitch.modulation.ramp.current, 0.0f, 4.0f) + bendIn[i];
        const float p = pitchIn[i];
        if (b > 0.0f) {
            pitchOut[i] = p;
            upOut[i] = b;
            // The crossfade is retargeted only when the way flips, so a ramp already under way is
            // not restarted on every sample.
            if (crossfade_.target == 1.0f)
                crossfade_.setTarget(0.0f);
        } else {
            // At or below 0, the bend is added into the pitch instead of going to the upward
            // output.
            pitchOut[i] = p + b;
            upOut[i] = 0.0f;
            if (crossfade_.target == 0.0f)
                crossfade_.setTarget(1.0f);
        }
        const float fade = crossfade_.current;
        // The two gains always sum to 1.
        restOut[i] = fade;
        bentOut[i] = 1.0f - fade;
        crossfade_.advance();
        pitch.ramp.advance();
        pitch.modulation.ramp.advance();
    }
}

CModule* create_fidelon_pitch_wheel_handler(const char* line) noexcept
{
    return createAdaptedModule<FidelonPitchWheelHandler>(FidelonPitchWheelHandler::kTypeName, line);
}

} // namespace qel
