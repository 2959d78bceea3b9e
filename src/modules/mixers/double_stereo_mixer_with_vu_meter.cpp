// DoubleStereoMixerWithVuMeter: the mixing strip's channels through two stereo level meters.
#include "modules/mixers/double_stereo_mixer_with_vu_meter.h"

#include "modular/adapters.h"

#include <algorithm>

namespace qel {

// The mixing strip is set up before the eight readings take ids 8 to 15. Each meter then gets the
// sample rate before any block runs, and last the readings are registered with the meter-reading
// flags.
void DoubleStereoMixerWithVuMeter::setUp(std::istream&)
{
    setUpMixing();
    initMeterReading(channel1LeftRms, 8, "Channel1LeftRMS");
    initMeterReading(channel1RightRms, 9, "Channel1RightRMS");
    initMeterReading(channel2LeftRms, 10, "Channel2LeftRMS");
    initMeterReading(channel2RightRms, 11, "Channel2RightRMS");
    initMeterReading(channel1LeftClip, 12, "Channel1LeftClip");
    initMeterReading(channel1RightClip, 13, "Channel1RightClip");
    initMeterReading(channel2LeftClip, 14, "Channel2LeftClip");
    initMeterReading(channel2RightClip, 15, "Channel2RightClip");
    for (StereoLevelMeter& meter : meters_)
        meter.setUp(sampleRate());
    for (DirectParameter* p : {&channel1LeftRms, &channel1RightRms, &channel2LeftRms, &channel2RightRms,
                               &channel1LeftClip, &channel1RightClip, &channel2LeftClip, &channel2RightClip})
        registerParameter(p, kMeterReadingFlags);
}

// Sends all eight readings to the host. Both publish and the step that puts the meters to rest
// call it.
void DoubleStereoMixerWithVuMeter::reportAll()
{
    for (DirectParameter* p : {&channel1LeftRms, &channel1RightRms, &channel2LeftRms, &channel2RightRms,
                               &channel1LeftClip, &channel1RightClip, &channel2LeftClip, &channel2RightClip})
        sendParameterToHost(p);
}

// Meter 0 feeds the channel 1 readings and meter 1 feeds the channel 2 readings. Each clip flag
// becomes 1 or 0 before every reading is sent.
void DoubleStereoMixerWithVuMeter::publish()
{
    channel1LeftRms.setValue(meters_[0].leftLevel);
    channel1RightRms.setValue(meters_[0].rightLevel);
    channel2LeftRms.setValue(meters_[1].leftLevel);
    channel2RightRms.setValue(meters_[1].rightLevel);
    channel1LeftClip.setValue(meters_[0].leftClip ? 1.0f : 0.0f);
    channel1RightClip.setValue(meters_[0].rightClip ? 1.0f : 0.0f);
    channel2LeftClip.setValue(meters_[1].leftClip ? 1.0f : 0.0f);
    channel2RightClip.setValue(meters_[1].rightClip ? 1.0f : 0.0f);
    reportAll();
}

void DoubleStereoMixerWithVuMeter::process(int n)
{
    mix(n);
    // mix() gets the block length unclamped. The meters read at most kMaxChunk samples, which is
    // the size of each channel buffer, and a negative length meters nothing.
    n = std::clamp(n, 0, kMaxChunk);
    // Rows 0 and 1 of the channel buffers hold channel 1's left and right, and rows 2 and 3 hold
    // channel 2's.
    float* channel1[2] = {channels_[0], channels_[1]};
    float* channel2[2] = {channels_[2], channels_[3]};
    meters_[0].process(channel1, n);
    meters_[1].process(channel2, n);
    publish();
}

// Does nothing once active_ is false. The first asleep block with peaksPending_ set clears that
// flag and checks the highest RMS reading. If it is at or below the rest reading, the readings go
// to rest, the clip lamps go off, the values are reported once and the meter stops. Otherwise
// every asleep block lets the meters fall by n samples and publishes.
void DoubleStereoMixerWithVuMeter::processAsleep(int n)
{
    if (!active_)
        return;
    if (peaksPending_) {
        peaksPending_ = false;
        const float highest = std::max({channel1LeftRms.value, channel1RightRms.value, channel2LeftRms.value,
                                        channel2RightRms.value});
        if (highest <= kMeterRestReading) {
            active_ = false;
            for (DirectParameter* p : {&channel1LeftRms, &channel1RightRms, &channel2LeftRms, &channel2RightRms})
                p->setValue(kMeterRestReading);
            for (DirectParameter* p : {&channel1LeftClip, &channel1RightClip, &channel2LeftClip, &channel2RightClip})
                p->setValue(0.0f);
            reportAll();
            return;
        }
    }
    meters_[0].decay(n);
    meters_[1].decay(n);
    publish();
}

// Only the meters' own levels and clip flags are reset here. The host sees them the next time
// publish runs.
void DoubleStereoMixerWithVuMeter::reset()
{
    DoubleStereoMixing::reset();
    for (StereoLevelMeter& meter : meters_) {
        meter.leftLevel = meter.rightLevel = -100.0f;
        meter.leftClip = meter.rightClip = false;
    }
}

CModule* create_double_stereo_mixer_with_vu_meter(const char* line) noexcept
{
    return createAdaptedModule<DoubleStereoMixerWithVuMeter>("double_stereo_mixer_with_vu_meter", line);
}

} // namespace qel
