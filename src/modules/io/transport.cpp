// "transport": a clock at 480 toggles per beat, a run gate and a reset trigger, following the
// host's play state and tempo while synchronised, with a tap-tempo reading for the panel.
#include "modules/io/transport.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/sync_input_port.h"
#include "modular/synth_queues.h"
#include "modular/control_module_common.h"
#include "modules/io/stopwatch.h"
#include "params/display_text.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

namespace qel {

namespace {

constexpr int kTempoInteger = 2;
constexpr int kTempoTenths = 3;
constexpr int kSyncOnOff = 4;
constexpr int kPlay = 5;
constexpr int kStop = 6;
constexpr int kTempoValue = 8;
constexpr int kSyncOnOffReturning = 9;
constexpr int kTempoModulator = 10;
constexpr int kTap = 100;
constexpr int kTapTempo = 101;
constexpr float kUnbounded = 1.7e38f;
constexpr float kDefaultTempo = 120.0f;

// The number of samples between clock toggles. At 48000 Hz and 120 beats per minute it is 48000 ·
// 30 / (120 · 240) = 50, so a beat of 24000 samples holds 480 toggles.
void recomputeTickLength(TransportData& d) noexcept { d.tickLength = d.sampleRate * 30.0f / (d.tempo * 240.0f); }

// The tempo in force is the base times fastPow2 of the modulator value. The base itself is left
// unchanged, so a later modulator change starts again from it.
void takeTempoFrom(TransportData& d, float base) noexcept
{
    d.tempo = base * fastPow2(d.tempoModulator.value);
    recomputeTickLength(d);
}

void notify(CModule* record, int kind)
{
    if (record->hostWriter)
        record->hostWriter->writeQueriedValue(record, kind);
}

// Sends one queried value per listed kind, and only for a saved record.
void notifySaved(CModule* record, std::initializer_list<int> kinds)
{
    if (!record->saved)
        return;
    for (int kind : kinds)
        notify(record, kind);
}

float fractionOf(float tempo) noexcept { return tempo - static_cast<float>(truncateToInt(tempo)); }

// The whole beats the panel shows: a fraction that rounds to the next whole counts as it.
long long wholeBeats(float tempo) noexcept
{
    return static_cast<long long>(truncateToInt(tempo)) + (fractionOf(tempo) > 0.9499f ? 1 : 0);
}

// Rounds the tenths of the fraction. For example, 120.96 gives g 9.6, which rounds to 10 and wraps
// to 0, since wholeBeats has already counted that tempo as 121.
int tenthsDigit(float tempo) noexcept
{
    const float g = 10.0f * fractionOf(tempo);
    const int whole = truncateToInt(g);
    return (whole + (g - static_cast<float>(whole) > 0.499f ? 1 : 0)) % 10;
}

int clampToInt(long long x) noexcept { return static_cast<int>(std::clamp<long long>(x, INT_MIN, INT_MAX)); }

bool followsHost(const CSyncInputPort* source) noexcept { return source && source->followsHost(); }

// Takes the host's play state and tempo only when they differ from the last ones seen or a resync
// is pending. Every local tempo change sets resyncPending, so while synced the host's tempo wins
// again on the next block.
void followHost(CModule* record, TransportData& d)
{
    const SyncTransport& host = d.syncSource->current;
    if (!d.resyncPending && host.playing == d.hostState.playing && host.tempo == d.hostState.tempo) {
        d.resyncPending = false;
        return;
    }
    // A start of host playback while stopped raises one reset trigger on the first sample of this
    // block.
    if (!d.running && host.playing)
        d.resetPending = true;
    d.running = host.playing;
    takeTempoFrom(d, host.tempo);
    d.resyncPending = false;
    notifySaved(record, {kSyncOnOff, kSyncOnOffReturning, kTempoInteger, kTempoTenths, kPlay});
    d.hostState = host;
}

// Host following and the pending tap report run even without ports or with n of 0. The outputs are
// the clock on port 0, the run gate on 1 and the reset on 2.
void transportBlock(CModule* record, int n)
{
    TransportData& d = *transportData(record);
    if (d.synced && d.syncSource)
        followHost(record, d);
    if (d.tapReportPending) {
        d.tapReportPending = false;
        notify(record, kTapTempo);
    }
    PortTableEntry* ports = record->portTable;
    if (!ports || n <= 0)
        return;
    float* clock = ports[0].samples;
    float* gate = ports[1].samples;
    float* reset = ports[2].samples;
    // The reset is a single-sample pulse at the block's start, and the pending flag is consumed
    // here.
    std::fill_n(reset, n, 0.0f);
    if (d.resetPending)
        reset[0] = 1.0f;
    d.resetPending = false;
    // The gate is constant over the block, so play changes take effect only at block boundaries.
    std::fill_n(gate, n, d.running ? 1.0f : 0.0f);
    for (int i = 0; i < n; ++i) {
        d.phase += 1.0f;
        // The test is strictly greater: with tickLength 50, phase reaching 51 toggles the clock
        // and leaves phase at 1, so toggles come every 50 samples.
        if (d.phase > d.tickLength) {
            d.phase -= d.tickLength;
            // A tempo jump (or a stretch at tempo 0) can leave the phase whole periods behind;
            // it restarts within the new period instead of toggling on every following sample.
            if (d.phase > d.tickLength)
                d.phase = std::fmod(d.phase, d.tickLength);
            d.clockLevel = d.clockLevel == 1.0f ? 0.0f : 1.0f;
        }
        clock[i] = d.clockLevel;
    }
}

// Runs on each press. It measures the time since the previous press and restarts the stopwatch for
// the next one.
void tapStep(TapTempoState& tap) noexcept
{
    tap.tapPressed = true;
    const double x = stopwatchElapsedSeconds(tap.stopwatch);
    stopwatchStart(tap.stopwatch);
    // A gap over 2 s, or a long hold flagged at release, starts a new sequence at count 1 with no
    // intervals.
    if (x > 2.0 || tap.tapTimedOut) {
        std::fill_n(tap.tapBpm, 3, 0.0f);
        tap.tapCount = 1;
        tap.tapTimedOut = false;
        return;
    }
    // A count of c means c taps and c − 1 intervals, stored in tapBpm[0] to tapBpm[c − 2]. From
    // the fifth tap on, the oldest interval is shifted out, so only the latest three are kept.
    const int old = tap.tapCount;
    tap.tapCount = old + 1;
    if (old >= 4) {
        tap.tapCount = 4;
        tap.tapBpm[0] = tap.tapBpm[1];
        tap.tapBpm[1] = tap.tapBpm[2];
    } else if (old <= 0) {
        tap.tapCount = 2;
    }
    // For example, 0.5 s between taps stores 120.
    tap.tapBpm[tap.tapCount - 2] = static_cast<float>(60.0 / x);
    tap.tapTimedOut = false;
}

// v > 0 is a press, and repeats while still pressed are ignored. v == 0 is a release, and negative
// values do nothing.
void tapButton(TransportData& d, int v) noexcept
{
    TapTempoState& tap = d.tap;
    if (v > 0) {
        if (tap.tapPressed)
            return;
        tapStep(tap);
        // The report waits for the next block, which sends the tap tempo to the host.
        if (tap.tapCount >= 2)
            d.tapReportPending = true;
    } else if (v == 0) {
        tap.tapPressed = false;
        // Held longer than a second: the next tap starts a new sequence.
        if (stopwatchElapsedSeconds(tap.stopwatch) > 1.0)
            tap.tapTimedOut = true;
    }
}

// If no source that follows the host is attached, a switch-on is only remembered as syncRequested.
// transportAttach completes it once such a source arrives.
void switchSync(CModule* record, TransportData& d, int v)
{
    if (v > 0) {
        if (followsHost(d.syncSource)) {
            d.synced = true;
        } else {
            d.syncRequested = true;
            d.synced = false;
        }
    } else {
        d.syncRequested = false;
        d.synced = false;
    }
    // Makes the next block take the host state again even when that state has not changed.
    d.resyncPending = true;
    notifySaved(record, {kTempoInteger, kTempoTenths});
}

int transportHandleMessage(CModule* record, ParameterMessage* message)
{
    TransportData& d = *transportData(record);
    const float v = controlMessageNumber(message, true);
    switch (message->parameterId) {
    // The integer position is one less than the whole beats, and the current tenths digit is kept:
    // position 119 with tenths 5 gives 120.5. The tempo is set without the modulator's scaling.
    case kTempoInteger: {
        const int tenths = tenthsDigit(d.tempo);
        d.tempo = d.baseTempo = (v + 1.0f) + static_cast<float>(tenths) * 0.1f;
        recomputeTickLength(d);
        d.resyncPending = true;
        return 0;
    }
    case kTempoTenths:
        // Keeps the whole beats: from 120.5, a tenths value of 3 gives 120.3.
        d.tempo = d.baseTempo = static_cast<float>(wholeBeats(d.tempo)) + v * 0.1f;
        recomputeTickLength(d);
        d.resyncPending = true;
        return 0;
    case kSyncOnOff:
        switchSync(record, d, truncateToInt(v));
        return 0;
    case kSyncOnOffReturning:
        // Switching off returns from the host's tempo to the module's own.
        if (truncateToInt(v) <= 0)
            takeTempoFrom(d, d.baseTempo);
        switchSync(record, d, truncateToInt(v));
        return 0;
    // Play only sets the gate. Stop also raises a reset and reports both ids.
    case kPlay:
        d.running = truncateToInt(v) > 0;
        notify(record, kPlay);
        return 0;
    case kStop:
        d.running = false;
        d.resetPending = true;
        notify(record, kPlay);
        notify(record, kStop);
        return 0;
    case kTempoValue:
        // Only a plain value message sets the tempo here; any other message kind for this id is
        // ignored.
        if (message->kind != kMessageValue)
            return 0;
        d.baseTempo = v;
        takeTempoFrom(d, v);
        d.resyncPending = true;
        return 0;
    // Taps are ignored while following the host.
    case kTap:
        if (!d.synced)
            tapButton(d, truncateToInt(v));
        return 0;
    default:
        return defaultHandleMessage(record, message);
    }
}

// Averages up to the latest three tapped intervals. It answers the current tempo before two taps
// and 0 for NaN, and keeps the result within 0 to 999.9.
float averagedTapTempo(const TransportData& d) noexcept
{
    const TapTempoState& tap = d.tap;
    if (tap.tapCount < 2)
        return d.tempo;
    const int intervals = std::min(tap.tapCount - 1, 3);
    float s = 0.0f;
    for (int k = 0; k < intervals; ++k)
        s += tap.tapBpm[k];
    // A zero sum, before any interval is stored, stays as it is instead of being divided.
    const float average = s > 0.0f ? s / static_cast<float>(intervals) : s;
    if (std::isnan(average))
        return 0.0f;
    return std::clamp(average, 0.0f, 999.9f);
}

// Answers positions, except the tempo value (a float value) and the tap tempo (a float position).
// Unknown ids answer 0 with return 1.
int transportGetValue(CModule* record, int parameterId, ParameterMessage* out)
{
    const TransportData& d = *transportData(record);
    out->parameterId = parameterId;
    out->moduleId = record->id;
    out->kind = kMessagePosition;
    switch (parameterId) {
    case kTempoInteger:
        out->value.i = clampToInt(wholeBeats(d.tempo) - 1);
        return 0;
    case kTempoTenths:
        out->value.i = tenthsDigit(d.tempo);
        return 0;
    case kSyncOnOff:
    case kSyncOnOffReturning:
        // Sync reads as on even while it is only requested.
        out->value.i = d.synced || d.syncRequested ? 1 : 0;
        return 0;
    case kPlay:
        out->value.i = d.running ? 1 : 0;
        return 0;
    case kTempoValue:
        out->kind = kMessageValue;
        out->value.f = d.tempo;
        return 0;
    case kTapTempo:
        out->kind = kMessagePositionFloat;
        out->value.f = averagedTapTempo(d);
        return 0;
    default:
        out->value.i = 0;
        return 1;
    }
}

// Saves the tempo in force, with its modulation already in it, and the sync switch as the panel
// shows it.
int transportSave(CModule* record, std::ostream& out, const char* indent)
{
    const TransportData& d = *transportData(record);
    writeControlValueLine(out, indent, " tempo       ", controlFloatText(d.tempo));
    writeControlValueLine(out, indent, " sync_on_off ", controlIntText(d.synced || d.syncRequested ? 1 : 0));
    return 0;
}

// A loaded tempo also becomes the base, so a tempo saved with modulation comes back as an
// unmodulated base.
int transportLoad(CModule* record, std::istream& in)
{
    TransportData& d = *transportData(record);
    std::string name;
    std::string value;
    while (readControlPair(in, name, value)) {
        if (name == "tempo") {
            d.tempo = d.baseTempo = static_cast<float>(cAtof(value.c_str()));
            recomputeTickLength(d);
        } else if (name == "sync_on_off") {
            const bool on = cAtoi(value.c_str()) > 0;
            // With a source, sync turns on only if the source follows the host; otherwise it stays
            // requested. A resync is asked only on a fresh switch-on.
            if (d.syncSource) {
                const bool host = d.syncSource->followsHost();
                const bool wasSynced = d.synced;
                d.synced = on && host;
                d.syncRequested = on && !host;
                if (d.synced && !wasSynced)
                    d.resyncPending = true;
            } else {
                d.synced = false;
                d.syncRequested = on;
            }
        }
    }
    // The panel is told once, after all pairs are read.
    notifySaved(record, {kSyncOnOff, kSyncOnOffReturning, kTempoInteger, kTempoTenths, kPlay});
    return 0;
}

int transportAccepts(CModule*, int kind) { return kind == kServiceTransport ? 1 : 0; }

// Takes one CSyncInputPort* argument. A source that follows the host completes a sync that was
// requested before it was attached.
int transportAttach(CModule* record, int kind, ...)
{
    if (kind != kServiceTransport)
        return 0;
    va_list arguments;
    va_start(arguments, kind);
    CSyncInputPort* source = va_arg(arguments, CSyncInputPort*);
    va_end(arguments);
    TransportData& d = *transportData(record);
    d.syncSource = source;
    if (d.syncRequested && followsHost(source)) {
        d.resyncPending = true;
        d.syncRequested = false;
        d.synced = true;
    }
    return 1;
}

// The tempo in force stays as it is (its modulation is already in it); only the clock's
// period follows the new rate.
void transportSetSampleRate(CModule* record, int rate)
{
    TransportData& d = *transportData(record);
    d.sampleRate = static_cast<float>(rate);
    recomputeTickLength(d);
}

// Handles only the tempo modulator: the base is scaled by its new value, and the resync makes a
// synced transport take the host tempo again.
void transportParameterChanged(CModule* record, int parameterId, int)
{
    if (parameterId != kTempoModulator)
        return;
    TransportData& d = *transportData(record);
    takeTempoFrom(d, d.baseTempo);
    d.resyncPending = true;
}

// The stopwatch belongs to the tap state, so it is freed before the data is destroyed.
void transportDestroy(CModule* record)
{
    TransportData* d = transportData(record);
    stopwatchDelete(d->tap.stopwatch);
    d->~TransportData();
}

} // namespace

CModule* create_transport(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("transport", line, false, values))
        return nullptr;
    // The stopwatch is made before the record, so every later failure path must delete it.
    Stopwatch* stopwatch = stopwatchNew();
    if (!stopwatch) {
        setEngineDiagnostic("can't allocate memory for module transport\n");
        return nullptr;
    }
    // The first tap's interval is measured from this start.
    stopwatchStart(stopwatch);
    CModule* record = makeControlModuleRecord("transport", sizeof(TransportData), 0, 3, values.instanceName);
    if (!record) {
        stopwatchDelete(stopwatch);
        return nullptr;
    }
    TransportData* d = nullptr;
    try {
        d = new (moduleData(record)) TransportData();
        d->tempoModulator.name = "tempo_modulator";
    } catch (...) {
        if (d)
            d->~TransportData();
        stopwatchDelete(stopwatch);
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module transport\n");
        return nullptr;
    }
    d->tap.stopwatch = stopwatch;
    d->sampleRate = values.sampleRate;
    // sampleRate · 0.0010416667 is sampleRate / 960, the period recomputeTickLength gives at 120
    // beats per minute.
    d->tickLength = values.sampleRate * 0.0010416667f;
    d->tempoModulator.index = kTempoModulator;
    // The ±1.7e38 limits leave the modulator in effect unbounded.
    d->tempoModulator.min = -kUnbounded;
    d->tempoModulator.max = kUnbounded;
    record->destroy = transportDestroy;
    record->processBlock = transportBlock;
    record->handleMessage = transportHandleMessage;
    record->getParameterValue = transportGetValue;
    record->acceptsService = transportAccepts;
    record->attachService = transportAttach;
    record->saveState = transportSave;
    record->loadState = transportLoad;
    record->setSampleRate = transportSetSampleRate;
    record->parameterChanged = transportParameterChanged;
    addModuleParameter(record, &d->tempoModulator, 0);
    return record;
}

// Sets the binding to the record only when its type name is "transport"; any other record, or
// null, clears the binding. A null binding pointer is ignored.
void toTransportModule(CModule** binding, CModule* record) noexcept
{
    if (!binding)
        return;
    const bool isTransport = record && record->typeName && std::strcmp(record->typeName, "transport") == 0;
    *binding = isTransport ? record : nullptr;
}

// An empty binding answers kDefaultTempo, which is 120.
float getTransportTempo(const CModule* binding) noexcept
{
    return binding ? transportData(const_cast<CModule*>(binding))->tempo : kDefaultTempo;
}

} // namespace qel
