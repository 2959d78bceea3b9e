// "delay": the input plus its recirculated echoes; when synced, the distance is a musical length at
// the host's tempo, halved until it fits the ring.
#include "modules/effects/delays/delay.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/sync_input_port.h"
#include "modular/synth_queues.h"
#include "modular/tempo_sync.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <new>
#include <string>

namespace qel {

namespace {

using Data = FeedbackDelayData;

constexpr const char* kTypeId = "delay";
constexpr int kStateVersion = 1;
// The longest distance a synced length may take; a longer one is halved until it fits.
constexpr int32_t kLongestSyncedDistance = kFeedbackDelayRingLength - 1;

enum Id { kTime = 1, kFeedback = 2, kOn = 3, kSync = 4, kDivision = 5 };

// Sends the value whenever a host writer exists, unlike reportIfSaved below, which also needs
// reportsValues; used when a sync request is refused.
void report(CModule* record, int id)
{
    if (record->hostWriter)
        record->hostWriter->writeQueriedValue(record, id);
}

void reportIfSaved(CModule* record, int id)
{
    if (reportsValues(record))
        record->hostWriter->writeQueriedValue(record, id);
}

// The read index that sits r * time (plus one) samples behind the write index.
void readFromTime(Data& d) noexcept
{
    // Adding the ring length minus one keeps the position ahead of zero before masking. Example:
    // rate 44100, time 0.5, writeIndex 0 gives 131071 - 22050 = 109021, which sits 22051 samples
    // behind the write, the "plus one".
    const float position =
        static_cast<float>(d.writeIndex) + static_cast<float>(kFeedbackDelayRingLength - 1) - d.sampleRate * d.time;
    d.readIndex = truncateToInt(static_cast<double>(position)) & kFeedbackDelayRingMask;
}

// Sync is taken only from a port that follows the host's transport.
bool syncAvailable(const Data& d) noexcept { return d.syncSource && d.syncSource->followsHost(); }

// The synced distance for the source's tempo. A tempo that gives no finite, positive beat length
// leaves the delay as it is, until a usable tempo arrives.
void updateSyncedDistance(CModule* record, Data& d) noexcept
{
    const SyncTransport& transport = d.syncSource->current;
    const float tempo = transport.tempo;
    // Recomputes only when flagged or when the tempo differs from the last one applied.
    if (!d.update && tempo == d.lastTempo)
        return;
    const float perBeat = beatsToSeconds(transport, d.sampleRate); // samples per beat
    // The negated comparisons also reject NaN.
    if (!(tempo > 0.0f) || !std::isfinite(tempo) || !(perBeat > 0.0f) || !std::isfinite(perBeat))
        return;
    int32_t distance = truncateToInt(static_cast<double>(d.syncValue * perBeat));
    bool halved = false;
    // Example: at 22050 samples per beat, 8 beats gives 176400, over the limit; halving to 4 gives
    // 88200, which fits. The halved syncValue is kept and reported as the new division.
    while (distance > kLongestSyncedDistance) {
        d.syncValue *= 0.5f;
        distance = truncateToInt(static_cast<double>(d.syncValue * perBeat));
        halved = true;
    }
    if (halved)
        reportIfSaved(record, kDivision);
    // The distance is at most the ring length minus one, so adding the ring length keeps the
    // difference non-negative before masking.
    d.readIndex = (d.writeIndex - distance + kFeedbackDelayRingLength) & kFeedbackDelayRingMask;
    d.update = false;
    // lastTempo changes only after a usable tempo, so a rejected tempo is tried again next block.
    d.lastTempo = tempo;
}

inline float step(Data& d, float input) noexcept
{
    // Both indices advance together, so their distance is unchanged by processing.
    d.readIndex = (d.readIndex + 1) & kFeedbackDelayRingMask;
    d.writeIndex = (d.writeIndex + 1) & kFeedbackDelayRingMask;
    if (d.on) {
        const float y = input + d.ring[d.readIndex];
        // The ring stores feedback times the output, so each echo is the previous one scaled by
        // feedback. Example: feedback 0.5 and an impulse of 1 give 1, then 0.5, then 0.25.
        d.ring[d.writeIndex] = d.feedback * y;
        return y;
    }
    // While off, one slot is cleared per sample, so after a full ring of samples the echoes
    // restart from silence.
    d.ring[d.writeIndex] = 0.0f;
    return input;
}

void block(CModule* record, int n)
{
    Data& d = *feedbackDelayData(record);
    float* out = getOutputSamples(record, 1);
    // With no samples or no output, the synced distance is not updated either.
    if (n <= 0 || !out)
        return;
    const float* in = inputOrSilence(record, 1);
    // The synced distance changes only at block starts; tick never updates it.
    if (d.syncOn && d.syncSource)
        updateSyncedDistance(record, d);
    for (int i = 0; i < n; ++i)
        out[i] = step(d, in[i]);
}

void tick(CModule* record)
{
    float* out = getOutputSamples(record, 1);
    if (out)
        out[0] = step(*feedbackDelayData(record), inputOrSilence(record, 1)[0]);
}

// ---- messages, panel, state ----

void setSynced(Data& d, bool wanted) noexcept
{
    if (wanted && syncAvailable(d)) {
        d.syncOn = true;
        // The flag forces the distance to be recomputed at the next block even if the tempo is
        // unchanged.
        d.update = true;
        return;
    }
    // Leaving sync puts the distance back to the time in seconds.
    if (d.syncOn)
        readFromTime(d);
    d.syncOn = false;
}

int handleMessage(CModule* record, ParameterMessage* message)
{
    if (!record || !message)
        return 0;
    Data& d = *feedbackDelayData(record);
    const float v = messagePosition(message);
    switch (message->parameterId) {
    case kTime:
        if (d.syncOn) {
            // While synced, the time control picks a division in beats instead of seconds.
            d.syncValue = syncDivisionBeats(syncDivisionFromPosition(v));
            d.update = true;
            reportIfSaved(record, kDivision);
        } else {
            // The position is squared into seconds: 64 gives 0.25 s and 128 gives 1 s;
            // getPanelValue inverts it with a square root.
            const float seconds = v / 128.0f;
            d.time = seconds * seconds;
            readFromTime(d);
        }
        break;
    case kFeedback:
        d.feedback = v / 128.0f;
        break;
    case kOn:
        d.on = v != 0.0f ? 1 : 0;
        break;
    case kSync:
        // A position below 1 turns sync off and puts the distance back to the time in seconds.
        if (truncateToInt(static_cast<double>(v)) < 1) {
            d.syncOn = false;
            readFromTime(d);
        } else {
            setSynced(d, true);
            // When no port follows the host, sync stays off, and reporting it shows that on the
            // panel.
            if (!d.syncOn)
                report(record, kSync);
        }
        // Time and division are both reported because the switch changes which one the time
        // control means.
        reportIfSaved(record, kTime);
        reportIfSaved(record, kDivision);
        break;
    default:
        break;
    }
    return 0;
}

int getPanelValue(CModule* record, int id, ParameterMessage* out)
{
    const Data& d = *feedbackDelayData(record);
    double value = 0.0;
    switch (id) {
    case kTime:
        value = d.syncOn ? positionFromSyncDivision(nearestSyncDivision(d.syncValue))
                         : 128.0 * std::sqrt(static_cast<double>(d.time)) + 0.5;
        break;
    case kFeedback: value = 128.0 * static_cast<double>(d.feedback) + 0.4; break;
    case kOn: value = d.on != 0 ? 1 : 0; break;
    case kSync: value = d.syncOn ? 1 : 0; break;
    case kDivision: value = nearestSyncDivision(d.syncValue); break;
    default:
        // An unknown id answers position 0 and returns 1.
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, panelPosition(value), out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    const Data& d = *feedbackDelayData(record);
    // The time is saved in seconds, not as a panel position.
    writeStateLine(out, indent, "delay        ", d.time);
    writeStateLine(out, indent, "feedback     ", d.feedback);
    writeStateLine(out, indent, "on           ", d.on);
    writeStateLine(out, indent, "sync_on_off  ", d.syncOn ? 1 : 0);
    writeStateLine(out, indent, "sync_value   ", d.syncValue);
    return 0;
}

int load(CModule* record, std::istream& in)
{
    Data& d = *feedbackDelayData(record);
    readStatePairs(in, [&](const std::string& name, const std::string& value) {
        const float x = cStrtof(value.c_str());
        if (name == "delay") {
            d.time = x;
            // Pairs apply in the order they are read; in the saved order "delay" comes before
            // "sync_on_off", so the seconds distance is set first and sync then takes over if
            // allowed.
            if (!d.syncOn)
                readFromTime(d);
        } else if (name == "feedback") {
            d.feedback = x;
        } else if (name == "on") {
            // Parsed through a double and truncated, so 0.9 counts as off.
            d.on = truncateToInt(cStrtod(value.c_str())) != 0 ? 1 : 0;
        } else if (name == "sync_on_off") {
            // Sync can turn on here only if a transport port was already attached.
            setSynced(d, x > 0.0f);
        } else if (name == "sync_value") {
            // A length that is not a positive finite number would never fit by halving.
            if (x > 0.0f && std::isfinite(x)) {
                d.syncValue = x;
                d.update = true;
            }
        }
    });
    reportPanelValues(record, {kTime, kFeedback, kOn, kSync, kDivision});
    return 0;
}

void setSampleRate(CModule* record, int rate)
{
    if (rate <= 0)
        return;
    Data& d = *feedbackDelayData(record);
    d.sampleRate = static_cast<float>(rate);
    // A new rate changes both distances: the seconds distance is recomputed now, and the synced
    // one at the next block.
    readFromTime(d);
    d.update = true;
}

int acceptsService(CModule*, int kind) { return kind == kServiceTransport ? 1 : 0; }

int attachService(CModule* record, int kind, ...)
{
    if (kind != kServiceTransport)
        return 0;
    va_list arguments;
    va_start(arguments, kind);
    // The one extra argument is the sync port; it is stored, not owned.
    CSyncInputPort* source = va_arg(arguments, CSyncInputPort*);
    va_end(arguments);
    feedbackDelayData(record)->syncSource = source;
    return 1;
}

void destroy(CModule* record)
{
    Data* d = feedbackDelayData(record);
    std::free(d->ring);
    d->ring = nullptr;
}

} // namespace

CModule* create_delay(const char* line) noexcept
{
    // A null line is scanned as empty and fails with "a value is missing".
    const char* text = line ? line : "";
    float rate = 0.0f;
    int bufferSize = 0;
    float time = 0.0f;
    float feedback = 0.0f;
    char name[64] = {};
    // All five fields are needed; the buffer size is read and dropped, and the name is cut at 63
    // characters.
    if (cSscanf(text, "%f %d %f %f %63s", &rate, &bufferSize, &time, &feedback, name) != 5) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": a value is missing\n", kTypeId, text);
        return nullptr;
    }
    if (!(rate > 0.0f)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate is not positive\n", kTypeId, text);
        return nullptr;
    }
    // calloc zeroes the ring, so the first echoes are silence.
    auto* ring = static_cast<float*>(std::calloc(kFeedbackDelayRingLength, sizeof(float)));
    if (!ring) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": out of memory\n", kTypeId, text);
        return nullptr;
    }
    CModule* record = makeControlModuleRecord(kTypeId, sizeof(Data), 1, 1, name);
    if (!record) {
        // The ring is freed here because destroy is never installed on a record that failed.
        std::free(ring);
        return nullptr;
    }
    Data* d = new (moduleData(record)) Data();
    d->sampleRate = rate;
    d->time = time;
    d->feedback = feedback;
    d->ring = ring;
    // The read index starts at 0, so the distance is rate * time + 1, the same as readFromTime
    // gives: 22051 at 44100 and 0.5 s.
    d->writeIndex = truncateToInt(static_cast<double>(rate * time + 1.0f)) & kFeedbackDelayRingMask;
    record->tick = tick;
    record->processBlock = block;
    record->handleMessage = handleMessage;
    record->getParameterValue = getPanelValue;
    record->saveState = save;
    record->loadState = load;
    record->setSampleRate = setSampleRate;
    record->acceptsService = acceptsService;
    record->attachService = attachService;
    record->destroy = destroy;
    setModuleVersion(record, kStateVersion);
    return record;
}

} // namespace qel
