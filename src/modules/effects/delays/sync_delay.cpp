// "sync_delay": every 62nd rising clock edge measures the clock and glides the delay to the
// division's share of it, at most five seconds.
#include "modules/effects/delays/sync_delay.h"

#include "dsp/sync_division.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/effects/delays/gliding_delay_control.h"

#include <algorithm>

namespace qel {

namespace {

using Data = SyncDelayData;

constexpr const char* kTypeId = "sync_delay";
constexpr int kStateVersion = 1;
constexpr int kFits = 2;
constexpr int kDefaultSteps = 7;
constexpr int kEdgesBeforeMeasuring = 61; // the 62nd edge measures
constexpr float kClockHigh = 0.1f;

// Steps outside the division table would read past it: held to 0..24.
void setSteps(Data& d, int32_t steps) noexcept
{
    // Example: a requested 30 becomes 24 and -3 becomes 0, then the division value is looked up at
    // the held index.
    d.steps = std::clamp<int32_t>(steps, 0, kSyncDivisionCount - 1);
    d.divisionLength = getSyncDivisionBeats()[d.steps];
}

// The threshold is 0.1. On each rising edge, the samples since the last edge are added to a
// saturating sum. Sixty-one edges are only counted, and the 62nd edge also turns the sum into a
// new glide target.
inline void trackClock(Data& d, float clock) noexcept
{
    if (clock < kClockHigh) {
        d.clockState = 0;
    } else if (d.clockState == 0) {
        d.clockState = 1;
        // The sum is held at INT32_MAX rather than wrapping when a slow or stuck clock runs long.
        d.accumulated = d.accumulated > INT32_MAX - d.samplesSinceEdge ? INT32_MAX
                                                                         : d.accumulated + d.samplesSinceEdge;
        d.samplesSinceEdge = 0;
        if (d.edges < kEdgesBeforeMeasuring) {
            ++d.edges;
        } else {
            const float longest = d.line.longestDelay();
            // Example: a sum of 1000000 samples with a division value of 0.01 gives a target of
            // 10000 samples.
            const float t = static_cast<float>(
                truncateToInt(static_cast<double>(static_cast<float>(d.accumulated) * d.divisionLength)));
            // A target at or beyond the line's longest delay sets fits to 0 and glides to that
            // longest delay instead.
            d.fits = t < longest ? 1 : 0;
            d.line.glideTo(d.fits ? t : longest);
            d.accumulated = 0;
            d.edges = 0;
        }
    }
    // The counter starts at 1 on the edge sample itself and saturates at INT32_MAX.
    if (d.samplesSinceEdge < INT32_MAX)
        ++d.samplesSinceEdge;
}

// The fits flag goes to the host after every block or tick, even when it has not changed.
void reportFits(CModule* record, const Data& d)
{
    if (record->hostWriter)
        record->hostWriter->writeInt(record, kFits, d.fits);
}

void block(CModule* record, int n)
{
    Data& d = *syncDelayData(record);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    const float* clock = inputOrSilence(record, 1);
    const float* in = inputOrSilence(record, 2);
    for (int i = 0; i < n; ++i) {
        // The clock is tracked before the audio step, so a measurement on this sample already
        // retargets this step's glide.
        trackClock(d, clock[i]);
        out[i] = d.line.step(in[i]);
    }
    reportFits(record, d);
}

void tick(CModule* record)
{
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    Data& d = *syncDelayData(record);
    trackClock(d, inputOrSilence(record, 1)[0]);
    out[0] = d.line.step(inputOrSilence(record, 2)[0]);
    reportFits(record, d);
}

// Steps arriving through the control go through setSteps, so they are held to the table.
struct StepsControl {
    static constexpr const char* kKey = "steps_param";
    static constexpr const char* kSavedKey = "steps_param ";
    static Data& data(CModule* record) noexcept { return *syncDelayData(record); }
    static int32_t value(const Data& d) noexcept { return d.steps; }
    static void apply(Data& d, int32_t steps) noexcept { setSteps(d, steps); }
};

} // namespace

CModule* create_sync_delay(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeId, line, false, values))
        return nullptr;
    CModule* record = gliding_delay_control::makeRecord<Data>(kTypeId, line, values, 2, 1);
    if (!record)
        return nullptr;
    Data* d = syncDelayData(record);
    // The default steps replace the division value that RepeaterData-style defaults in the header
    // give, with the table's value at index 7.
    setSteps(*d, kDefaultSteps);
    record->tick = tick;
    record->processBlock = block;
    gliding_delay_control::install<StepsControl>(record);
    setModuleVersion(record, kStateVersion);
    return record;
}

} // namespace qel
