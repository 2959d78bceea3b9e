// "sync_lfo": at every rising clock edge the increment is recomputed so that the phase reaches 1
// on the cycle's last edge; each waveform has its own pair of callbacks.
#include "modules/lfos/sync_lfo.h"

#include "modular/module_state.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "modules/lfos/sync_lfo_common.h"
#include "dsp/sync_division.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <istream>
#include <new>
#include <string>

namespace qel {

namespace {

using Data = SyncLfoData;

// Message and panel ids of the settings and the reset control.
constexpr int kClockSource = 1;
constexpr int kTempoCoarse = 2;
constexpr int kTempoFine = 3;
constexpr int kSteps = 4;
constexpr int kWaveType = 5;
constexpr int kWavePolarity = 6;
constexpr int kPulseWidth = 7;
constexpr int kReset = 9;
constexpr float kThreshold = 0.1f;

void computeTempo(Data& d) noexcept
{
    // For example, coarse 120 and fine 5 give 120.5. At 44100 and tempo 120, halfPeriod is 44100 *
    // 30 / 28800 = 45.9375 samples.
    d.tempoInteger = static_cast<float>(d.tempoCoarse);
    d.tempoTenths = static_cast<float>(d.tempoFine) * 0.1f;
    d.tempo = d.tempoInteger + d.tempoTenths;
    d.halfPeriod = d.sampleRate * 30.0f / (d.tempo * 240.0f);
}

// The division list has 25 entries; any other step (a message or a saved text can carry one)
// is held to its ends before it indexes the list.
void computeSteps(Data& d) noexcept
{
    d.steps = std::clamp(d.steps, 0, kSyncDivisionCount - 1);
    // The division's beats times 60, truncated. For example, an entry of 4 beats needs 240 clock
    // edges per cycle.
    d.edgesPerCycle = truncateToInt(static_cast<double>(getSyncDivisionBeats()[d.steps] * 60.0f));
}

void computeSlopes(Data& d) noexcept
{
    // As the width goes from 0 to 127, e goes from 0 to 1 and the square's switch point goes from
    // 0.05 to 0.95. The ramp falls from 1 at phase 0 to -1 at phase e, then rises back to 1 at
    // phase 1. At e = 0 or e = 1 the infinite slope belongs to a branch the phase never reaches.
    const float e = static_cast<float>(d.pulseWidth) * 0.007874016f;
    d.pulseFraction = e;
    d.squareSwitch = 0.05f + 0.007086614f * static_cast<float>(d.pulseWidth);
    d.risingSlope = 2.0f / (1.0f - e);
    d.fallingSlope = -2.0f / e;
    d.risingOffset = -1.0f - 2.0f * e / (1.0f - e);
    d.fallingOffset = 1.0f;
}

void computeSign(Data& d) noexcept
{
    // Any other polarity leaves the previous sign.
    if (d.polarity == 0)
        d.sign = 1.0f;
    else if (d.polarity == 1)
        d.sign = -1.0f;
}

// Scales a draw from the generator and shifts it down by 1, so a draw of 0 gives -1.
float drawHeld(Data& d) noexcept { return static_cast<float>(d.random.next()) * 6.103702e-05f - 1.0f; }

// ---- the waveforms ----

struct Ramp {
    static float value(const Data& d, float p) noexcept
    {
        return p < d.pulseFraction ? (d.fallingSlope * p + 1.0f) * d.sign
                                   : (d.risingSlope * p + d.risingOffset) * d.sign;
    }
    static constexpr bool kDrawsAtRestart = false;
};

struct Square {
    // High, times the sign, while the phase is at or below the switch point.
    static float value(const Data& d, float p) noexcept { return p <= d.squareSwitch ? d.sign : -d.sign; }
    static constexpr bool kDrawsAtRestart = false;
};

struct SineLike {
    static float value(const Data& d, float p) noexcept
    {
        // The wrap puts u in [0, 1). The cubic is 20.785267 * u(u - 0.5)(u - 1): it is zero at u =
        // 0, 0.5 and 1 and peaks near ±1 at u ≈ 0.21 and 0.79. The 0.25 shift starts the cycle at
        // u = 0.75.
        const float v = p - 0.25f;
        const float u = v - std::floor(v);
        return d.sign * u * ((20.785267f * u - 31.177902f) * u + 10.392633f);
    }
    static constexpr bool kDrawsAtRestart = false;
};

struct Random {
    // Holds the value drawn at each cycle restart; before the first restart this is the initial 0.
    static float value(const Data& d, float) noexcept { return d.held; }
    static constexpr bool kDrawsAtRestart = true;
};

template <class Wave>
void step(Data& d, const float* clockIn, const float* resetIn, float* clockOut, float* resetOut, float* signalOut,
          int i) noexcept
{
    // A reset from a message wins over the reset input for this sample and leaves its latch alone.
    if (d.resetRequest) {
        d.resetRequest = 0;
        d.edgesCounted = 0;
        d.phase = 0.0f;
        resetOut[i] = 1.0f;
    } else {
        const float v = resetIn[i];
        // The latch makes the input edge-triggered: a reset held high resets once, and falling
        // below the threshold re-arms it.
        if (v >= kThreshold && d.resetLatch == 0) {
            d.resetLatch = 1;
            d.edgesCounted = 0;
            d.phase = 0.0f;
            resetOut[i] = 1.0f;
        } else {
            resetOut[i] = 0.0f;
            if (v < kThreshold)
                d.resetLatch = 0;
        }
    }

    // Any other source leaves the clock level frozen and does not write output 1.
    if (d.clockSource == 1) {
        d.clockLevel = clockIn[i];
        clockOut[i] = d.clockLevel;
    } else if (d.clockSource == 0) {
        d.clockCounter += 1.0f;
        // Subtracting, rather than zeroing, keeps the fractional remainder, so flips average one
        // per halfPeriod samples.
        if (d.clockCounter > d.halfPeriod) {
            d.clockCounter -= d.halfPeriod;
            d.clockLevel = d.clockLevel > 0.5f ? 0.0f : 1.0f;
        }
        clockOut[i] = d.clockLevel;
    }

    if (d.clockLevel < kThreshold) {
        d.clockHigh = 0;
    } else if (d.clockHigh == 0) {
        d.clockHigh = 1;
        // The cycle restarts on the edge after edgesPerCycle edges have been counted.
        if (d.edgesCounted >= d.edgesPerCycle) {
            if constexpr (Wave::kDrawsAtRestart)
                d.held = drawHeld(d);
            d.phase = 0.0f;
            d.edgesCounted = 0;
        }
        // No time has passed since the last edge on the module's very first sample: the cycle
        // starts measuring at the next edge instead of dividing by zero.
        const float inc = d.samplesSinceEdge == 0
                              ? 0.0f
                              : (1.0f - d.phase) / (static_cast<float>(d.edgesPerCycle - d.edgesCounted) *
                                                    static_cast<float>(d.samplesSinceEdge));
        // The increment spreads the phase left over the edges still due, at the last edge's
        // spacing. For example, phase 0.5, 2 edges due and 100 samples since the last edge give
        // 0.0025, so the phase reaches 1 after 200 samples at a steady clock. An overshoot past 1
        // makes inc negative; the phase is then parked at 1 to wait for the restart.
        d.increment = std::max(inc, 0.0f);
        if (inc < 0.0f)
            d.phase = 1.0f;
        ++d.edgesCounted;
        d.samplesSinceEdge = 0;
    }

    // A complete cycle holds the signal output at its last value until the next one starts,
    // however long a slowing or stopped clock makes it wait.
    if (d.phase < 1.0f) {
        // The value is taken before the phase advances, so a cycle's first sample is the wave at
        // phase 0.
        d.lastSignal = Wave::value(d, d.phase);
        d.phase += d.increment;
    }
    signalOut[i] = d.lastSignal;
    ++d.samplesSinceEdge;
}

template <class Wave>
void syncLfoBlockOf(CModule* record, int n)
{
    Data& d = *syncLfoData(record);
    float* clockOut = getOutputSamples(record, 1);
    float* resetOut = getOutputSamples(record, 2);
    float* signalOut = getOutputSamples(record, 3);
    // Without all three outputs the block does nothing, and the state does not advance.
    if (!clockOut || !resetOut || !signalOut)
        return;
    const float* clockIn = inputOrSilence(record, 1);
    const float* resetIn = inputOrSilence(record, 2);
    for (int i = 0; i < n; ++i)
        step<Wave>(d, clockIn, resetIn, clockOut, resetOut, signalOut, i);
}

template <class Wave>
void syncLfoTickOf(CModule* record)
{
    // A tick is a one-sample block.
    syncLfoBlockOf<Wave>(record, 1);
}

void installWave(CModule* record, const Data& d) noexcept
{
    // 1 square, 2 sine-like, 3 random, any other value the ramp. Binding the waveform as a
    // template argument keeps the per-sample step free of a switch.
    switch (d.waveType) {
    case 1:
        record->tick = syncLfoTickOf<Square>;
        record->processBlock = syncLfoBlockOf<Square>;
        break;
    case 2:
        record->tick = syncLfoTickOf<SineLike>;
        record->processBlock = syncLfoBlockOf<SineLike>;
        break;
    case 3:
        record->tick = syncLfoTickOf<Random>;
        record->processBlock = syncLfoBlockOf<Random>;
        break;
    default:
        record->tick = syncLfoTickOf<Ramp>;
        record->processBlock = syncLfoBlockOf<Ramp>;
        break;
    }
}

void recompute(CModule* record, Data& d) noexcept
{
    // This runs at creation and after each load, and clamps steps before anything indexes the
    // division list.
    computeTempo(d);
    computeSteps(d);
    computeSlopes(d);
    installWave(record, d);
    computeSign(d);
}

// ---- messages, panel, state ----

struct SyncLfo {
    using Data = SyncLfoData;
    static constexpr SyncLfoSettingIds ids{.clockSource = kClockSource,
                                           .tempoCoarse = kTempoCoarse,
                                           .tempoFine = kTempoFine,
                                           .steps = kSteps,
                                           .waveType = kWaveType,
                                           .polarity = kWavePolarity,
                                           .pulseWidth = kPulseWidth,
                                           .reset = kReset};
    static void recomputeTempo(Data& d) noexcept { computeTempo(d); }
    static void recomputeSteps(Data& d) noexcept { computeSteps(d); }
    static void recomputeSlopes(Data& d) noexcept { computeSlopes(d); }
    static void recomputePolarity(Data& d) noexcept { computeSign(d); }
    static void selectWave(CModule* record, Data& d) noexcept { installWave(record, d); }
};

int syncLfoMessage(CModule* record, ParameterMessage* message)
{
    // Returns 0 whether or not the id was a setting.
    applySyncLfoSetting<SyncLfo>(record, *syncLfoData(record), message->parameterId, messagePositionInteger(message));
    return 0;
}

int syncLfoPanelValue(CModule* record, int id, ParameterMessage* out)
{
    int32_t value = 0;
    // An unknown id is answered with 0 and reported by the return of 1.
    if (!syncLfoSettingValue<SyncLfo>(*syncLfoData(record), id, value)) {
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, value, out);
    return 0;
}

int syncLfoSave(CModule* record, std::ostream& out, const char* indent)
{
    saveSyncLfoSettings<SyncLfo>(out, indent, *syncLfoData(record));
    return 0;
}

int syncLfoLoad(CModule* record, std::istream& in)
{
    Data& d = *syncLfoData(record);
    in >> std::ws;
    const int next = in.peek();
    // A leading digit marks the positional form; anything else is read as name and value pairs.
    if (next != std::char_traits<char>::eof() && std::isdigit(next)) {
        // The older form: the seven values by position, group after group.
        const auto fields = syncLfoSavedSettings(d);
        std::string word;
        // The index wraps every seven words, so with more than seven numbers the last group
        // written wins.
        for (int k = 0; !isEndOfBlock(in) && (in >> word); k = (k + 1) % kSyncLfoSavedSettingCount)
            *fields[static_cast<std::size_t>(k)].second = cAtoi(word.c_str());
    } else {
        std::string name;
        std::string value;
        while (readControlPair(in, name, value))
            loadSyncLfoSetting<SyncLfo>(d, name, value);
    }
    recompute(record, d);
    // The panel is told the seven settings; the reset control is not among them.
    reportPanelValues(record, {kClockSource, kTempoCoarse, kTempoFine, kSteps, kWaveType, kWavePolarity, kPulseWidth});
    return 0;
}

void syncLfoSetSampleRate(CModule* record, int rate)
{
    Data& d = *syncLfoData(record);
    d.sampleRate = static_cast<float>(rate);
    // Only the clock's half period follows the new rate; the counter keeps its count.
    d.halfPeriod = d.sampleRate * 30.0f / (d.tempo * 240.0f);
}

// The data was built with placement new in create_sync_lfo, so it is destroyed by an explicit
// destructor call.
void syncLfoDestroy(CModule* record) { syncLfoData(record)->~SyncLfoData(); }

} // namespace

CModule* create_sync_lfo(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("sync_lfo", line, false, values))
        return nullptr;
    // Two inputs (clock, reset) and three outputs (clock, reset pulse, signal).
    CModule* record = makeControlModuleRecord("sync_lfo", sizeof(Data), 2, 3, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = new (moduleData(record)) Data();
    d->sampleRate = values.sampleRate;
    record->destroy = syncLfoDestroy;
    record->handleMessage = syncLfoMessage;
    record->getParameterValue = syncLfoPanelValue;
    record->saveState = syncLfoSave;
    record->loadState = syncLfoLoad;
    record->setSampleRate = syncLfoSetSampleRate;
    // Installs the waveform's tick and block callbacks, so it must come after the data has been
    // constructed.
    recompute(record, *d);
    return record;
}

} // namespace qel
