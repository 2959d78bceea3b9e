// "adar": attack and release (with or without holding the peak) on an exponential and a linear
// curve, each with its own pair of process callbacks.
#include "modules/envelopes/adar.h"

#include "modular/wires.h"
#include "modules/envelopes/envelope_stages.h"
#include "modular/record_controls.h"
#include "platform/c_locale.h"

#include <ostream>

namespace qel {

namespace {

// The per-record state. Both curves keep their own segment, but only the one that the installed
// callbacks point at advances. `reportedStage` goes with `stage` to the lamp reporters.
struct AdarData {
    float sampleRate = 44100.0f;
    AdarSettings settings;
    int32_t mode = 0;
    int32_t stage = kStageRelease;
    int32_t reportedStage = kStageRelease;
    LinearSegment linear;
    ExponentialSegment exponential;
};

AdarData& dataOf(CModule* record) noexcept { return *static_cast<AdarData*>(moduleData(record)); }

// Handed to advanceAdar as its modulation hook; here it does nothing.
void noModulation() noexcept {}

// The one-sample callbacks light the lamp of each stage; the block callbacks of the linear
// curve do the same with the stage a block ends in, those of the exponential curve show only
// whether the envelope waits for the gate.
enum class Lamps { Stages, Armed };

// The one-sample callbacks pass kRearms false and the block callbacks pass true. With no output
// buffer, the envelope does not advance at all. A missing gate input reads as silence.
template <bool kRearms, Lamps kLamps, class Segment>
void runBlock(CModule* record, Segment AdarData::*curve, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    AdarData& d = dataOf(record);
    const float* gate = inputOrSilence(record, 1);
    Segment& segment = d.*curve;
    for (int i = 0; i < n; ++i)
        out[i] = advanceAdar<kRearms>(segment, d.stage, d.mode, gate[i], d.sampleRate, d.settings, noModulation);
    // The lamps are reported once per call, after the loop, so they show the stage that the call
    // ended in.
    if (kLamps == Lamps::Stages)
        reportStageLamps(record, d.reportedStage, d.stage);
    else
        reportArmedLamp(record, d.reportedStage, d.stage);
}

void adarExpSample(CModule* record) { runBlock<false, Lamps::Stages>(record, &AdarData::exponential, 1); }
void adarExpBlock(CModule* record, int n) { runBlock<true, Lamps::Armed>(record, &AdarData::exponential, n); }
void adarLinearSample(CModule* record) { runBlock<false, Lamps::Stages>(record, &AdarData::linear, 1); }
void adarLinearBlock(CModule* record, int n) { runBlock<true, Lamps::Stages>(record, &AdarData::linear, n); }

// The choice of curve lives only in these callbacks: the panel and the saved state both read it
// back from `processBlock`. Switching curves leaves each segment's state as it was.
void installCurve(CModule* record, bool linear) noexcept
{
    record->tick = linear ? adarLinearSample : adarExpSample;
    record->processBlock = linear ? adarLinearBlock : adarExpBlock;
}

// Id 5 selects the curve, where any nonzero position means linear; every other id goes to
// setAdarControl. The answer is always 0.
int adarHandleMessage(CModule* record, ParameterMessage* message)
{
    if (!message)
        return 0;
    AdarData& d = dataOf(record);
    const float p = messagePosition(message);
    if (message->parameterId == 5)
        installCurve(record, p != 0.0f);
    else
        setAdarControl(d.settings, d.mode, message->parameterId, p);
    return 0;
}

// Id 5 is answered from the installed callback. An id that adarPanelValue does not know still gets
// a position of 0 answered, but returns 1.
int adarGetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    const AdarData& d = dataOf(record);
    int32_t value = 0;
    int answer = 0;
    if (id == 5)
        value = record->processBlock == adarLinearBlock ? 1 : 0;
    else if (!adarPanelValue(d.settings, d.mode, id, value))
        answer = 1;
    answerPosition(record, id, value, out);
    return answer;
}

// Writes the attack and release times, then the mode, then the curve as 1 (linear) or 0.
int adarSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    const AdarData& d = dataOf(record);
    const char* const keys[2] = {" attack     ", " release    "};
    saveAdarTimes(out, indent, d.settings, keys);
    writeStateLine(out, indent, " mode       ", d.mode);
    out.flush();
    writeStateLine(out, indent, " linear     ", record->processBlock == adarLinearBlock ? 1 : 0);
    out.flush();
    return 0;
}

// The "linear" key reinstalls the callbacks; every other key goes to loadAdarValue. The panel is
// then told the values of ids 1, 4 and 5 and of the mode control.
int adarLoadValues(CModule* record, std::istream& in)
{
    AdarData& d = dataOf(record);
    readStatePairs(in, [&](const std::string& name, const std::string& value) {
        if (name == "linear")
            installCurve(record, cAtoi(value.c_str()) != 0);
        else
            loadAdarValue(d.settings, d.mode, name, value);
    });
    reportPanelValues(record, {1, 4, 5, kAdarModeControl});
    return 0;
}

} // namespace

// A new record starts on the exponential curve.
CModule* create_adar(const char* line)
{
    CModule* record = createAdarRecord<AdarData>("adar", line, 1);
    if (!record)
        return nullptr;
    installCurve(record, false);
    record->handleMessage = adarHandleMessage;
    record->getParameterValue = adarGetPanelValue;
    record->saveState = adarSaveValues;
    record->loadState = adarLoadValues;
    return record;
}

} // namespace qel
