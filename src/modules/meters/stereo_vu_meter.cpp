// StereoVuMeter: the stereo level meter's readings, reported every block.
#include "modules/meters/stereo_vu_meter.h"

#include "modular/adapters.h"
#include "modules/meters/meter_ballistics.h"
#include "modular/record_controls.h"

#include <algorithm>

namespace qel {

void StereoVuMeter::setUp(std::istream&)
{
    // Lets the module get processAsleep calls.
    setSleepProcessing(true);
    initMeterReading(leftRms, 0, "LeftRMS");
    initMeterReading(rightRms, 1, "RightRMS");
    initDirectParameter(leftClip, 2, "LeftClip", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(rightClip, 3, "RightClip", 0.0f, -kUnboundedValue, kUnboundedValue);
    meter_.setUp(sampleRate());
    for (DirectParameter* p : {&leftRms, &rightRms, &leftClip, &rightClip})
        registerParameter(p, kMeterReadingFlags);
}

void StereoVuMeter::publish()
{
    leftRms.setValue(meter_.leftLevel);
    rightRms.setValue(meter_.rightLevel);
    leftClip.setValue(meter_.leftClip ? 1.0f : 0.0f);
    rightClip.setValue(meter_.rightClip ? 1.0f : 0.0f);
    for (DirectParameter* p : {&leftRms, &rightRms, &leftClip, &rightClip})
        sendParameterToHost(p);
}

void StereoVuMeter::process(int n)
{
    peaksPending_ = active_ = true;
    // The meter only reads its channels.
    float* channels[2] = {const_cast<float*>(inputOrSilence(record(), 1)), const_cast<float*>(inputOrSilence(record(), 2))};
    meter_.process(channels, n);
    publish();
}

void StereoVuMeter::processAsleep(int n)
{
    if (!active_)
        return;
    if (peaksPending_) {
        peaksPending_ = false;
        // The meter goes quiet only when both RMS readings are at or below -80; it then sends all
        // four readings at rest once, and later sleeping blocks return until process runs again.
        if (std::max(leftRms.value, rightRms.value) <= kMeterRestReading) {
            active_ = false;
            leftRms.setValue(kMeterRestReading);
            rightRms.setValue(kMeterRestReading);
            leftClip.setValue(0.0f);
            rightClip.setValue(0.0f);
            for (DirectParameter* p : {&leftRms, &rightRms, &leftClip, &rightClip})
                sendParameterToHost(p);
            return;
        }
    }
    // Otherwise the levels keep decaying, and all four readings are sent each sleeping block.
    meter_.decay(n);
    publish();
}

void StereoVuMeter::reset()
{
    StandardModule::reset();
    // Only the shown levels and the clip lamps are reset here.
    meter_.leftLevel = meter_.rightLevel = -100.0f;
    meter_.leftClip = meter_.rightClip = false;
}

CModule* create_stereo_vu_meter(const char* line) noexcept
{
    return createAdaptedModule<StereoVuMeter>("stereo_vu_meter", line);
}

} // namespace qel
