// MonoVuMeter: one side of the stereo level meter, fed the same signal on both sides.
#include "modules/meters/mono_vu_meter.h"

#include "modular/adapters.h"
#include "modules/meters/meter_ballistics.h"
#include "modular/record_controls.h"

namespace qel {

void MonoVuMeter::setUp(std::istream&)
{
    setSleepProcessing(true);
    initMeterReading(rmsReading, 0, "RMS");
    initDirectParameter(clipReading, 1, "Clip", 0.0f, -kUnboundedValue, kUnboundedValue);
    meter_.setUp(sampleRate());
    registerParameter(&rmsReading, kMeterReadingFlags);
    registerParameter(&clipReading, kMeterReadingFlags);
}

void MonoVuMeter::publish()
{
    rmsReading.setValue(meter_.leftLevel);
    clipReading.setValue(meter_.leftClip ? 1.0f : 0.0f);
    sendParameterToHost(&rmsReading);
    sendParameterToHost(&clipReading);
}

void MonoVuMeter::process(int n)
{
    // As in the stereo meters, the next sleeping block is flagged as the first.
    peaksPending_ = active_ = true;
    // The meter only reads its channels.
    float* in = const_cast<float*>(inputOrSilence(record(), 1));
    // Both channels point at the same input, so the right side repeats the left and only the left
    // side is published.
    float* channels[2] = {in, in};
    meter_.process(channels, n);
    publish();
}

void MonoVuMeter::processAsleep(int n)
{
    if (!active_)
        return;
    if (peaksPending_) {
        peaksPending_ = false;
        // Only the RMS reading decides whether the meter goes quiet; the clip reading is then
        // forced to 0.
        if (rmsReading.value <= kMeterRestReading) {
            active_ = false;
            rmsReading.setValue(kMeterRestReading);
            clipReading.setValue(0.0f);
            sendParameterToHost(&rmsReading);
            sendParameterToHost(&clipReading);
            return;
        }
    }
    // Still active, the meter keeps decaying and both readings are sent every sleeping block.
    meter_.decay(n);
    publish();
}

void MonoVuMeter::reset()
{
    StandardModule::reset();
    // Levels go back to -100 and the clip lamps go out on both sides.
    meter_.leftLevel = meter_.rightLevel = -100.0f;
    meter_.leftClip = meter_.rightClip = false;
}

CModule* create_mono_vu_meter(const char* line) noexcept
{
    return createAdaptedModule<MonoVuMeter>("mono_vu_meter", line);
}

} // namespace qel
