// "level": rectified one-pole envelope, a decaying peak and LED refreshes every 1059 samples.
#include "modules/meters/level.h"

#include "modular/diagnostic.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"

#include <cmath>
#include <istream>
#include <new>

namespace qel {

namespace {

// Post-decremented and tested against 0, so a countdown of 1057 lets 1058 samples pass before the
// 1059th refreshes.
constexpr int kRefreshCountdown = 1057;
// LED i is reported under id i + 1, so the LEDs take ids 1 to 15 and these three sit above them.
constexpr int kLevelId = 20;
constexpr int kClipId = 21;
constexpr int kPeakId = 22;

// Without a host writer every report is dropped, and the caller still records the value as
// reported.
void report(CModule* record, int id, int value)
{
    if (record->hostWriter)
        record->hostWriter->writeInt(record, id, value);
}

// 3 dB per LED, 14 lit at an envelope of 1.
int ledIndex(float x) noexcept
{
    // Multiplying log10 by 20/3 counts 3 dB steps: an envelope of 0.5 gives 11.99 before
    // conversion, and an envelope of 0 hits the 1e-10 floor, about -52.7, which clamps to 0.
    const int f = truncateToInt(std::log10(static_cast<double>(x) + 1e-10) * 6.666666666666666 + 14.0);
    return f < 0 ? 0 : (f > 14 ? 14 : f);
}

// The bar's position 0 .. 127: 80 per decade from 127 at full scale.
int barPosition(float x) noexcept
{
    // An envelope of 0.1 gives 47 and an envelope of 1 gives 127; at 0 the 1e-10 floor gives -673,
    // which returns 0.
    const double v = std::log10(static_cast<double>(x) + 1e-10) * 80.0 + 127.0;
    if (v <= 0.0)
        return 0;
    return truncateToInt(v > 127.0 ? 127.0 : v);
}

// Lights the bar and the peak LED, sends the LEDs that changed and the clip lamp.
void refreshLeds(CModule* record, LevelData& d, bool peakLedAtZero)
{
    d.countdown = kRefreshCountdown;
    const int f = ledIndex(d.envelope);
    // The loop fills LEDs 0 to f - 1, so with f at most 14, LED 14 can only be lit as the peak
    // LED.
    for (int i = 0; i < f; ++i)
        d.lit[i] = 1;
    // The peak LED shows only while the peak sits above the envelope; index 0 lights only when
    // peakLedAtZero is set, which the per-sample path does and the block path does not.
    if (d.envelope < d.peak) {
        const int g = ledIndex(d.peak);
        if (g >= 1 || peakLedAtZero)
            d.lit[g] = 1;
    }
    // Only LEDs that differ from the last report are sent, and every LED is then cleared, so each
    // refresh starts dark.
    for (int i = 0; i < 15; ++i) {
        if (d.lit[i] != d.reportedLit[i]) {
            report(record, i + 1, d.lit[i]);
            d.reportedLit[i] = d.lit[i];
        }
        d.lit[i] = 0;
    }
    // The block path clamps the peak to 1 after each block, so there the lamp lights only when a
    // refresh inside the block sees the peak above 1.
    const int clip = d.peak > 1.0f ? 1 : 0;
    if (clip != d.clipState) {
        report(record, kClipId, clip);
        d.clipState = clip;
    }
}

void levelBlock(CModule* record, int n)
{
    if (!record->saved)
        return;
    LevelData& d = *levelData(record);
    const float* in = inputOrSilence(record, 1);
    const float peakBefore = d.peak;
    // Equals 1 - k/7: at 48000 Hz k is about 1.31e-4, so the peak shrinks by about 1.9e-5 per
    // sample.
    const float decay = 0.8571429f - 0.14285715f * d.kMinusOne;
    for (int i = 0; i < n; ++i) {
        // kMinusOne is negative, so this adds (1 - k) of the old envelope to k times the rectified
        // input, which the block path doubles.
        d.envelope = std::fabs(2.0f * in[i]) * d.k - d.envelope * d.kMinusOne;
        d.peak = d.envelope >= d.peak ? d.envelope : d.peak * decay;
        // The refresh runs in the middle of the block, between samples, while the level and the
        // peak position below are reported once per block.
        if (d.countdown-- >= 0)
            continue;
        refreshLeds(record, d, false);
    }
    const int level = barPosition(d.envelope);
    if (level != d.reportedLevel)
        report(record, kLevelId, level);
    // The peak is clamped to 1 and repositioned only when the block changed it.
    if (d.peak != peakBefore) {
        if (d.peak > 1.0f)
            d.peak = 1.0f;
        const int position = barPosition(d.peak);
        if (position != d.reportedPeak) {
            report(record, kPeakId, position);
            d.reportedPeak = position;
        }
    }
    // Stored even when unchanged, since it was either just reported or already equal.
    d.reportedLevel = level;
}

void levelTick(CModule* record)
{
    if (!record->saved)
        return;
    LevelData& d = *levelData(record);
    // Only the first input sample is read per tick.
    const float x = inputOrSilence(record, 1)[0];
    d.envelope = std::fabs(x) * d.k - d.envelope * d.kMinusOne;
    // Decays by 1 - k/3 per tick, faster than the block path's 1 - k/7.
    d.peak = d.envelope >= d.peak ? d.envelope : d.peak * (0.6666667f - 0.33333334f * d.kMinusOne);
    if (d.countdown-- >= 0)
        return;
    // Unlike the block path, this path reports the level and the peak position only at a refresh.
    refreshLeds(record, d, true);
    const int level = barPosition(d.envelope);
    if (level != d.reportedLevel) {
        report(record, kLevelId, level);
        d.reportedLevel = level;
    }
    const int position = barPosition(d.peak);
    if (position != d.reportedPeak) {
        report(record, kPeakId, position);
        d.reportedPeak = position;
    }
}

// Messages and saving are ignored and report 0.
int levelMessage(CModule*, ParameterMessage*) { return 0; }

int levelSave(CModule*, std::ostream&, const char*) { return 0; }

// A loaded state puts the lamps and bars out, whether the record reports or not.
int levelLoad(CModule* record, std::istream& in)
{
    // The saved pairs are read and discarded.
    readStatePairs(in, [](const std::string&, const std::string&) {});
    report(record, kClipId, 0);
    report(record, kLevelId, 0);
    report(record, kPeakId, 0);
    return 0;
}

// The data was built in place by create_level, so only its destructor runs here; the record keeps
// its storage.
void levelDestroy(CModule* record) { levelData(record)->~LevelData(); }

} // namespace

CModule* create_level(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine("level", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("level", sizeof(LevelData), 1, 0, values.instanceName);
    if (!record)
        return nullptr;
    // Constructed in the record's own storage, which was sized for LevelData above.
    LevelData* d = new (moduleData(record)) LevelData();
    d->sampleRate = values.sampleRate;
    // At 44100 Hz k is about 1.42e-4; kMinusOne is then about -0.99986, and the filters subtract
    // it.
    d->k = 6.2831855f / values.sampleRate;
    d->kMinusOne = d->k - 1.0f;
    record->tick = levelTick;
    record->processBlock = levelBlock;
    record->handleMessage = levelMessage;
    record->saveState = levelSave;
    record->loadState = levelLoad;
    record->destroy = levelDestroy;
    return record;
}

} // namespace qel
