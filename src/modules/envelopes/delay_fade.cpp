// Set-up and times of the delay-fade envelope.
#include "modules/envelopes/delay_fade.h"

namespace qel {

// The envelope starts at 0 with no segment running, on straight segments. Point 0 is the delay and
// point 1 the fade.
void configureDelayFade(MultiSegmentEnvelope& envelope, float rate)
{
    envelope.sampleRate = rate;
    envelope.shortTestRate = rate;
    envelope.value = 0.0f;
    envelope.target = 0.0f;
    envelope.segmentTime = 0.0f;
    envelope.remaining = 0;
    envelope.linear = true;
    envelope.addPoint(0.0f, 0.0f, 0, false);
    envelope.addPoint(1.0f, 0.0f, 0, true);
    // With a damp time of 0, a rising gate drops the level back to the start level of 0 at once.
    envelope.dampOnRetrigger = true;
    envelope.dampTime = 0.0f;
    envelope.startLevel = 0.0f;
}

void setDelayTime(MultiSegmentEnvelope& envelope, float delay) noexcept { envelope.setPointTime(0, delay); }

void setFadeTime(MultiSegmentEnvelope& envelope, float rate, float fade) noexcept
{
    envelope.setPointTime(1, fade);
    // At 48000 Hz, a fade of 1/48000 s or longer runs free. A 0 s fade follows the gate instead
    // and holds its level when the gate falls.
    envelope.freeRun = rate * fade >= 1.0f;
    envelope.holdOnEmptyRelease = !envelope.freeRun;
}

// The delay is set first; the fade also needs the rate to decide whether it runs free.
void setDelayFadeTimes(MultiSegmentEnvelope& envelope, float rate, float delay, float fade) noexcept
{
    setDelayTime(envelope, delay);
    setFadeTime(envelope, rate, fade);
}

} // namespace qel
