// MiniVuMeter: two decibel meter sides reported every block.
#include "modules/meters/mini_vu_meter.h"

#include "modular/adapters.h"
#include "modular/record_controls.h"

#include <algorithm>

namespace qel {

void MiniVuMeter::setUp(std::istream&)
{
    // Lets the module get processAsleep calls.
    setSleepProcessing(true);
    initMeterReading(leftRms, 0, "LeftRMS");
    initMeterReading(rightRms, 1, "RightRMS");
    initMeterReading(leftPeak, 2, "LeftPeak");
    initMeterReading(rightPeak, 3, "RightPeak");
    for (DecibelMeterSide& side : sides_)
        side.setUp(sampleRate());
    for (DirectParameter* p : {&leftRms, &rightRms, &leftPeak, &rightPeak})
        registerParameter(p, kMeterReadingFlags);
}

void MiniVuMeter::process(int n)
{
    // Marks that the next sleeping block is the first since audio was processed.
    peaksPending_ = active_ = true;
    float peaks[2] = {0.0f, 0.0f};
    for (int c = 0; c < 2; ++c) {
        // Inputs 1 and 2 feed sides 0 and 1, and missing inputs read as silence.
        const float* in = inputOrSilence(record(), c + 1);
        DecibelMeterSide& side = sides_[c];
        for (int i = 0; i < n; ++i)
            peaks[c] = std::max(peaks[c], side.measure(in[i]));
        side.updateRms(n, sampleRate());
        side.updatePeak(peaks[c], n, sampleRate());
    }
    // The RMS readings take the fall-limited display, and the peak readings take the held peak.
    leftRms.setValue(sides_[0].rmsDisplay);
    rightRms.setValue(sides_[1].rmsDisplay);
    leftPeak.setValue(sides_[0].heldPeak);
    rightPeak.setValue(sides_[1].heldPeak);
    for (DirectParameter* p : {&leftRms, &rightRms, &leftPeak, &rightPeak})
        sendParameterToHost(p);
}

void MiniVuMeter::processAsleep(int n)
{
    if (!active_)
        return;
    // Only the first sleeping block after processing decides whether the meter goes quiet.
    const bool firstAsleep = peaksPending_;
    if (peaksPending_) {
        peaksPending_ = false;
        // If both RMS readings are at or below -80, all four readings are set to -80 and sent
        // once, and active_ stays false until process runs again, so later sleeping blocks return
        // at once.
        if (std::max(leftRms.value, rightRms.value) <= kMeterRestReading) {
            active_ = false;
            for (DirectParameter* p : {&leftRms, &rightRms, &leftPeak, &rightPeak}) {
                p->setValue(kMeterRestReading);
                sendParameterToHost(p);
            }
            return;
        }
    }
    // Otherwise the RMS readings keep falling each sleeping block, while the peaks drop to -80
    // only on the first one.
    for (DecibelMeterSide& side : sides_)
        side.fallAsleep(n, sampleRate());
    leftRms.setValue(sides_[0].rmsDisplay);
    rightRms.setValue(sides_[1].rmsDisplay);
    sendParameterToHost(&leftRms);
    sendParameterToHost(&rightRms);
    if (firstAsleep) {
        leftPeak.setValue(kMeterRestReading);
        rightPeak.setValue(kMeterRestReading);
        sendParameterToHost(&leftPeak);
        sendParameterToHost(&rightPeak);
    }
}

void MiniVuMeter::reset()
{
    StandardModule::reset();
    // Only the shown values return to -100; the mean squares and the coefficients are kept.
    for (DecibelMeterSide& side : sides_) {
        side.rmsDisplay = -100.0f;
        side.heldPeak = -100.0f;
        side.holdTimer = 0.0f;
    }
}

CModule* create_mini_vu_meter(const char* line) noexcept
{
    return createAdaptedModule<MiniVuMeter>("mini_vu_meter", line);
}

} // namespace qel
