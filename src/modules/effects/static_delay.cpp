// "static_delay": the control sets a target on a square law; every change, and every load, glides there.
#include "modules/effects/static_delay.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <cctype>
#include <cstdlib>
#include <istream>
#include <new>
#include <string>

namespace qel {

namespace {

using Data = StaticDelayData;

// Used three ways: to parse the creation line, as the record's type name, and as the type named in
// both creation diagnostics.
constexpr const char* kTypeId = "static_delay";
constexpr int kStateVersion = 1;
// The id of the one parameter this module handles. Messages carrying any other id are ignored, and
// panel queries for other ids answer position 0.
constexpr int kTime = 1;
// create_static_delay refuses a line whose sample rate is above this value, before it allocates
// anything.
constexpr float kHighestRate = 192000.0f;

// Stores the raw panel position, not the delay in samples, because that position is what gets
// saved and reported. It then starts a glide to the position's target at the line's current rate.
void setTime(Data& d, int32_t position) noexcept
{
    d.timeParam = position;
    d.line.glideTo(staticDelayTarget(position, d.line.sampleRate));
}

// With n <= 0 or no output buffer, this returns before stepping the line, so the glide and the
// ring do not advance for that block. A missing input reads as silence.
void block(CModule* record, int n)
{
    Data& d = *staticDelayData(record);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    const float* in = inputOrSilence(record, 1);
    for (int i = 0; i < n; ++i)
        out[i] = d.line.step(in[i]);
}

// The one-sample path. It calls the same line.step as the block does and reads element 0 of the
// input.
void tick(CModule* record)
{
    float* out = getOutputSamples(record, 1);
    if (out)
        out[0] = staticDelayData(record)->line.step(inputOrSilence(record, 1)[0]);
}

// Always returns 0. The glide restarts only when the integer position differs from the stored one,
// so repeating the same value does not restart a glide that is already running.
int handleMessage(CModule* record, ParameterMessage* message)
{
    if (!record || !message || message->parameterId != kTime)
        return 0;
    Data& d = *staticDelayData(record);
    const int32_t p = messagePositionInteger(message);
    if (p != d.timeParam)
        setTime(d, p);
    return 0;
}

// Returns 1 and answers 0 for any id other than kTime. For kTime it returns 0 with the panel
// position of the stored value.
int getPanelValue(CModule* record, int id, ParameterMessage* out)
{
    if (id != kTime) {
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, panelPosition(staticDelayData(record)->timeParam), out);
    return 0;
}

// Only the position is written. A load therefore starts a fresh glide to that position's target
// instead of restoring the delay the line had reached.
int save(CModule* record, std::ostream& out, const char* indent)
{
    writeStateLine(out, indent, "time_param   ", staticDelayData(record)->timeParam);
    return 0;
}

// cStrtod parses the text and truncateToInt converts the result to an integer position.
int32_t loadedPosition(const std::string& text) noexcept { return truncateToInt(cStrtod(text.c_str())); }

int load(CModule* record, std::istream& in)
{
    // Leading whitespace is skipped first, so the digit test sees the first real character. A
    // digit selects the positional format; anything else selects name/value pairs.
    Data& d = *staticDelayData(record);
    in >> std::ws;
    if (std::isdigit(in.peek())) {
        // The older positional format: the values alone.
        std::string value;
        // Every value read calls setTime, so the last value before the end of the block sets the
        // target.
        while (!isEndOfBlock(in) && in >> value)
            setTime(d, loadedPosition(value));
    } else {
        // Any name other than "time_param" is ignored.
        readStatePairs(in, [&](const std::string& name, const std::string& value) {
            if (name == "time_param")
                setTime(d, loadedPosition(value));
        });
    }
    // The panel is told the loaded position whichever format was read.
    reportPanelValues(record, {kTime});
    return 0;
}

// Rates of zero or below are ignored. Only the line's rate changes here. A target already set is
// not recomputed, so the new rate takes effect at the next setTime.
void setSampleRate(CModule* record, int rate)
{
    if (rate > 0)
        staticDelayData(record)->line.sampleRate = static_cast<float>(rate);
}

// Releases the ring that create_static_delay got from calloc and clears the pointer.
void destroy(CModule* record)
{
    GlidingDelay& line = staticDelayData(record)->line;
    std::free(line.ring);
    line.ring = nullptr;
}

} // namespace

// Square law in samples. For example, position 10 at 44100 Hz gives 10 * 10 * 0.0003100006 * 44100
// ≈ 1367.10, which becomes 1367.
float staticDelayTarget(int32_t position, float sampleRate) noexcept
{
    const float p = static_cast<float>(position);
    // The product is formed in float and widened to double for truncateToInt. The result is
    // returned as a float that holds a whole number of samples.
    return static_cast<float>(truncateToInt(static_cast<double>(p * p * 0.0003100006f * sampleRate)));
}

CModule* create_static_delay(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeId, line, false, values))
        return nullptr;
    if (values.sampleRate > kHighestRate) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate is above 192000\n", kTypeId,
                            line);
        return nullptr;
    }
    // The ring is sized from the sample rate. Indices are wrapped with a mask of length - 1, and
    // that wrap relies on this length being a power of two.
    const int32_t length = glidingDelayRingLength(values.sampleRate);
    // calloc zeroes the ring, so the line first outputs silence.
    auto* ring = static_cast<float*>(std::calloc(static_cast<std::size_t>(length), sizeof(float)));
    if (!ring) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": out of memory\n", kTypeId, line);
        return nullptr;
    }
    CModule* record = makeControlModuleRecord(kTypeId, sizeof(Data), 1, 1, values.instanceName);
    if (!record) {
        // The ring belongs to no record yet, so it must be freed here.
        std::free(ring);
        return nullptr;
    }
    // Data is constructed in place in the record's own storage. The ring fields are filled in
    // afterwards.
    Data* d = new (moduleData(record)) Data();
    d->line.sampleRate = values.sampleRate;
    d->line.ring = ring;
    d->line.length = length;
    d->line.mask = length - 1;
    // Starts in a one-second glide from 0 to 0.
    d->line.glideTo(0.0f);
    record->tick = tick;
    record->processBlock = block;
    record->handleMessage = handleMessage;
    record->getParameterValue = getPanelValue;
    record->saveState = save;
    record->loadState = load;
    record->setSampleRate = setSampleRate;
    record->destroy = destroy;
    // This version number goes with the record's saved state.
    setModuleVersion(record, kStateVersion);
    return record;
}

} // namespace qel
