// "lfo": triangle, square, cubic and random-step waves over a wrapping phase, free or following
// the host's transport through the synth's sync port.
#include "modules/lfos/lfo.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/sync_input_port.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "platform/c_locale.h"

#include <cmath>
#include <cstdarg>
#include <new>
#include <string>

namespace qel {

namespace {

// Parameter ids used both for messages and for the values reported to the panel.
constexpr int kFrequency = 1;
constexpr int kWaveType = 2;
constexpr int kLedLow = 3;
constexpr int kLedHigh = 4;
constexpr int kFrequencyHz = 5;
constexpr int kSyncOnOff = 7;
constexpr int kSyncDivision = 8;
// Sets the spacing of LED updates: after a reset to 2500, 2501 calls see a value from 2500 down to
// 0 and return, and the 2502nd call updates.
constexpr int32_t kLedPeriod = 2500;

void updateLeds(CModule* record, LfoData& d, float x)
{
    if (--d.ledCountdown + 1 >= 0)
        return;
    d.ledCountdown = kLedPeriod;
    QelGuiQueueWriter* writer = record->hostWriter;
    // Only a crossing of the half cycle changes ledState; the writes happen only when a host
    // writer exists, but the state changes in any case.
    if (x >= 0.5f && d.ledState == 0) {
        d.ledState = 1;
        if (writer) {
            writer->writeInt(record, kLedLow, 0);
            writer->writeInt(record, kLedHigh, 1);
        }
    } else if (x < 0.5f && d.ledState == 1) {
        d.ledState = 0;
        if (writer) {
            writer->writeInt(record, kLedLow, 1);
            writer->writeInt(record, kLedHigh, 0);
        }
    }
}

struct Triangle {
    static float step(LfoData& d, float& x) noexcept
    {
        // The value moves by 4 × increment per sample, so each half cycle of 0.5 / increment
        // samples spans 2, from 1 down to -1 and back.
        if (x < 0.5f)
            d.value -= 4.0f * d.increment;
        else if (x < 1.0f)
            d.value += 4.0f * d.increment;
        else {
            // runSamples hands over phases below 2, so one subtraction wraps; the triangle
            // restarts its value at 1.
            x -= 1.0f;
            d.value = 1.0f;
        }
        return d.value;
    }
};

struct Square {
    static float step(LfoData& d, float& x) noexcept
    {
        if (x >= 1.0f)
            x -= 1.0f;
        // Positive in the first half of the cycle, negative in the second.
        d.value = (x >= 0.5f && x < 1.0f) ? -1.0f : 1.0f;
        return d.value;
    }
};

struct Cubic {
    static float step(LfoData&, float& x) noexcept
    {
        // Wraps only above 1, so x equal to 1 stays and gives a value of about 0.
        if (x > 1.0f)
            x -= 1.0f;
        // The polynomial gives about 0 at x equal to 0, 0.5 and 1.
        return ((20.785267f * x - 31.177902f) * x + 10.392633f) * x;
    }
};

struct Random {
    static float step(LfoData& d, float& x) noexcept
    {
        // A new random value is drawn only on a wrap and held for the whole cycle.
        if (x > 1.0f) {
            x -= 1.0f;
            d.value = 1.0f - 6.1037019e-05f * static_cast<float>(d.random.next());
        }
        return d.value;
    }
};

// A phase far beyond one cycle (a huge rate) restarts within the cycle instead of drifting.
float boundedPhase(float x) noexcept
{
    if (!std::isfinite(x))
        return 0.0f;
    // Non-finite phases restart at 0, and phases of 2 or more keep only their fraction, so 3.7
    // becomes 0.7; values from 1 up to 2 are left for the wave's own wrap.
    return x >= 2.0f ? x - std::floor(x) : x;
}

template <class Wave>
void runSamples(CModule* record, int n)
{
    LfoData& d = *lfoData(record);
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    // The phase advances before each sample is computed and is written back after the loop.
    float x = d.phase;
    for (int i = 0; i < n; ++i) {
        x = boundedPhase(x + d.increment);
        out[i] = Wave::step(d, x);
        updateLeds(record, d, x);
    }
    d.phase = x;
}

void followClock(LfoData& d) noexcept
{
    // Runs only in sync mode with a transport attached.
    if (!d.syncOn || !d.syncSource)
        return;
    const SyncTransport& r = d.syncSource->current;
    SyncTransport& s = d.lastTransport;
    const bool started = !s.playing && r.playing;
    // Recomputes on a pending resync, on a transport start or on a tempo change.
    if (d.resyncPending || started || r.tempo != s.tempo) {
        if (started) {
            const long double length = d.syncLength;
            // The transport position is folded into one sync length; for example a position of 6
            // with a length of 4 gives 2, a phase of 0.5.
            const float folded = static_cast<float>(std::fmod(static_cast<long double>(r.position), length));
            const float phase = folded / d.syncLength;
            d.phase = std::isfinite(phase) ? phase : 0.0f;
            // The triangle needs its running value set to match the new phase; the square's value
            // is set here as well.
            if (d.waveType == 0)
                d.value = d.phase >= 0.5f ? 4.0f * d.phase - 1.0f : 1.0f - 4.0f * d.phase;
            else if (d.waveType == 1)
                d.value = d.phase < 0.5f ? 1.0f : -1.0f;
        }
        // The increment makes one cycle last syncLength times the beat length that beatsToSeconds
        // gives for this tempo and sample rate.
        d.increment = 1.0f / (beatsToSeconds(r, d.sampleRate) * d.syncLength);
        d.resyncPending = false;
        s = r;
    } else if (s.playing && !r.playing) {
        s.playing = false;
    }
}

template <class Wave>
void waveBlock(CModule* record, int n)
{
    // The clock is followed once per block; the single-sample tick never follows it.
    followClock(*lfoData(record));
    runSamples<Wave>(record, n);
}

template <class Wave>
void waveSample(CModule* record)
{
    runSamples<Wave>(record, 1);
}

void installWave(CModule* record, int wave) noexcept
{
    LfoData& d = *lfoData(record);
    // Waves outside 1 to 3 fall back to the triangle; value is kept, so a triangle picks up from
    // the last value of the previous wave.
    if (wave < 1 || wave > 3)
        wave = 0;
    d.waveType = wave;
    switch (wave) {
    case 1:
        record->tick = waveSample<Square>;
        record->processBlock = waveBlock<Square>;
        break;
    case 2:
        record->tick = waveSample<Cubic>;
        record->processBlock = waveBlock<Cubic>;
        break;
    case 3:
        record->tick = waveSample<Random>;
        record->processBlock = waveBlock<Random>;
        break;
    default:
        record->tick = waveSample<Triangle>;
        record->processBlock = waveBlock<Triangle>;
        break;
    }
}

bool hostLinked(const LfoData& d) noexcept { return d.syncSource && d.syncSource->isHostLinked(); }

int lfoHandleMessage(CModule* record, ParameterMessage* message)
{
    LfoData& d = *lfoData(record);
    const float x = messagePosition(message);
    switch (message->parameterId) {
    case kFrequency:
        if (d.syncOn) {
            // In sync mode the position is inverted into a division and the phase resyncs on the
            // next block.
            d.syncLength = syncDivisionBeats(syncDivisionFromPosition(127.0f - x));
            reportPanelValues(record, {kSyncDivision});
            d.resyncPending = true;
            reportPanelValues(record, {kFrequencyHz});
        } else {
            // The position maps exponentially to a frequency; position 0 gives 0.15 Hz.
            d.frequency = 0.15f * std::exp(0.03819241f * x);
            d.increment = d.frequency / d.sampleRate;
            reportPanelValues(record, {kFrequencyHz});
        }
        return 0;
    case kWaveType:
        installWave(record, truncateToInt(x));
        return 0;
    case kSyncOnOff:
        // Switching sync on needs a transport linked to a host; otherwise it stays off and the
        // value is written back through the writer.
        if (truncateToInt(x) <= 0) {
            d.syncOn = false;
            d.increment = d.frequency / d.sampleRate;
        } else if (hostLinked(d)) {
            d.syncOn = true;
            d.resyncPending = true;
        } else {
            d.syncOn = false;
            if (record->hostWriter)
                record->hostWriter->writeQueriedValue(record, kSyncOnOff);
        }
        reportPanelValues(record, {kFrequency, kFrequencyHz, kSyncDivision});
        return 0;
    default:
        return 0;
    }
}

int lfoGetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    const LfoData& d = *lfoData(record);
    int32_t value = 0;
    switch (id) {
    case kFrequency:
        if (d.syncOn)
            value = 127 - truncateToInt(positionFromSyncDivision(nearestSyncDivision(d.syncLength)));
        else
            value = truncateToInt(std::log(d.frequency * 6.6666665f) * 26.18321f);
        break;
    case kWaveType:
        value = d.waveType;
        break;
    case kFrequencyHz:
        // Reports the frequency times 15, truncated.
        value = truncateToInt(d.frequency * 15.0f);
        break;
    case kSyncOnOff:
        value = d.syncOn ? 1 : 0;
        break;
    case kSyncDivision:
        value = nearestSyncDivision(d.syncLength);
        break;
    default:
        // An unknown id is answered with 0 and the call returns 1.
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, value, out);
    return 0;
}

int lfoQueryService(CModule*, int kind) { return kind == kServiceTransport ? 1 : 0; }

int lfoAttachService(CModule* record, int kind, ...)
{
    if (kind != kServiceTransport)
        return 0;
    va_list arguments;
    va_start(arguments, kind);
    CSyncInputPort* source = va_arg(arguments, CSyncInputPort*);
    va_end(arguments);
    lfoData(record)->syncSource = source;
    return 1;
}

int lfoSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    const LfoData& d = *lfoData(record);
    writeControlValueLine(out, indent, " frequency   ", controlFloatText(d.frequency));
    writeControlValueLine(out, indent, " wave_type   ", controlIntText(d.waveType));
    writeControlValueLine(out, indent, " sync_on_off ", controlIntText(d.syncOn ? 1 : 0));
    writeControlValueLine(out, indent, " sync_value  ", controlFloatText(d.syncLength));
    return 0;
}

int lfoLoadValues(CModule* record, std::istream& in)
{
    LfoData& d = *lfoData(record);
    std::string name;
    std::string value;
    // Pairs are applied in stream order, so frequency uses whichever sample rate was read before
    // it.
    while (readControlPair(in, name, value)) {
        if (name == "srate") {
            d.sampleRate = static_cast<float>(cAtof(value.c_str()));
        } else if (name == "frequency") {
            d.frequency = static_cast<float>(cAtof(value.c_str()));
            d.increment = d.frequency / d.sampleRate;
        } else if (name == "wave_type") {
            installWave(record, cAtoi(value.c_str()));
        } else if (name == "sync_on_off") {
            // A saved sync setting is restored only while a host is linked; otherwise sync stays
            // off.
            if (hostLinked(d)) {
                const bool on = cAtoi(value.c_str()) > 0;
                d.syncOn = on;
                if (on)
                    d.resyncPending = true;
            } else {
                d.syncOn = false;
            }
        } else if (name == "sync_value") {
            d.syncLength = static_cast<float>(cAtof(value.c_str()));
        }
    }
    reportPanelValues(record, {kFrequency, kWaveType, kFrequencyHz, kSyncOnOff, kSyncDivision});
    return 0;
}

void lfoSetSampleRate(CModule* record, int rate)
{
    LfoData& d = *lfoData(record);
    // Recomputes the free-running increment and marks a resync so sync mode picks up the new rate.
    d.sampleRate = static_cast<float>(rate);
    d.increment = d.frequency / d.sampleRate;
    d.resyncPending = true;
}

void lfoDestroy(CModule* record) { lfoData(record)->~LfoData(); }

} // namespace

CModule* create_lfo(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("lfo", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("lfo", sizeof(LfoData), 0, 1, values.instanceName);
    if (!record)
        return nullptr;
    LfoData* d = new (moduleData(record)) LfoData();
    d->sampleRate = values.sampleRate;
    // Until a frequency arrives the increment is 1 Hz at the given sample rate.
    d->increment = 1.0f / values.sampleRate;
    record->destroy = lfoDestroy;
    record->handleMessage = lfoHandleMessage;
    record->getParameterValue = lfoGetPanelValue;
    record->acceptsService = lfoQueryService;
    record->attachService = lfoAttachService;
    record->saveState = lfoSaveValues;
    record->loadState = lfoLoadValues;
    record->setSampleRate = lfoSetSampleRate;
    // A new lfo starts with the cubic wave.
    installWave(record, 2);
    return record;
}

} // namespace qel
