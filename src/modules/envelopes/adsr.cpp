// "adsr": the exponential and linear ADSR curves, each with its own pair of process callbacks.
#include "modules/envelopes/adsr.h"

#include "modular/side_by_side.h"
#include "modular/wires.h"
#include "modules/envelopes/envelope_stages.h"
#include "modular/record_controls.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <ostream>

namespace qel {

namespace {

// The per-record state. Each curve keeps its own segment, and only the installed one advances.
struct AdsrData {
    float sampleRate = 44100.0f;
    AdsrSettings settings;
    int32_t stage = kStageRelease;
    int32_t reportedStage = kStageRelease;
    LinearSegment linear;
    ExponentialSegment exponential;
};

AdsrData& dataOf(CModule* record) noexcept { return *static_cast<AdsrData*>(moduleData(record)); }

// The peak callback of advanceAdsr: the attack always climbs to 1.
float fullPeak() noexcept { return 1.0f; }

// A sustaining envelope whose gate stays up for the whole block holds its sustain level, as each
// of its steps would; answers whether it did.
template <class Segment>
bool heldThroughBlock(Segment& segment, int32_t stage, const float* gate, float* out, const AdsrSettings& settings,
                      int n) noexcept
{
    // Only the sustain stage can be settled for a whole block at once.
    if (stage != kStageSustain)
        return false;
    bool up = true;
    // A sample counts as up unless it is below the threshold, so NaN counts as up. If even one of
    // 64 samples is low, the per-sample loop runs instead.
    for (int i = 0; i < n; ++i)
        up &= !(gate[i] < kGateThreshold);
    if (!up)
        return false;
    std::fill_n(out, n, settings.sustain);
    // With n = 0 the segment is left as it is.
    if (n > 0) {
        segment.value = segment.target = settings.sustain;
        segment.remaining = 0;
    }
    return true;
}

// Copies the state, runs the block on the copies, then writes them back. The held shortcut skips
// the per-sample loop.
template <class Segment>
void runBlock(CModule* record, Segment AdsrData::*curve, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    AdsrData& d = dataOf(record);
    const float* gate = inputOrSilence(record, 1);
    // Copies that the output buffer cannot alias, so that they stay in registers in the loop.
    Segment segment = d.*curve;
    int32_t stage = d.stage;
    const AdsrSettings settings = d.settings;
    const float rate = d.sampleRate;
    if (!heldThroughBlock(segment, stage, gate, out, settings, n))
        for (int i = 0; i < n; ++i)
            out[i] = advanceAdsr(segment, stage, gate[i], rate, settings, fullPeak);
    // The loop worked on copies, so without this write-back the envelope would restart from the
    // same state on every block.
    d.*curve = segment;
    d.stage = stage;
    reportStageLamps(record, d.reportedStage, d.stage);
}

// The voices of an envelope side by side: each lane is runBlock's loop for one record.
template <class Segment>
struct AdsrLane {
    float* out;
    const float* gate;
    Segment segment;
    int32_t stage;
    AdsrSettings settings;
    float rate;

    // One sample of one lane; runLanes calls this for every lane, so the records advance together.
    void step(int i) noexcept { out[i] = advanceAdsr(segment, stage, gate[i], rate, settings, fullPeak); }
};

// Records without an output buffer are skipped. Held records are finished at once, and the rest
// are packed into lanes. `count` must not exceed kSideBySideMost, the size of both arrays.
template <class Segment, Segment AdsrData::*kCurve>
void runSideBySide(CModule* const* records, int count, int n) noexcept
{
    AdsrLane<Segment> lanes[kSideBySideMost];
    CModule* running[kSideBySideMost];
    int m = 0;
    for (int r = 0; r < count; ++r) {
        float* out = getOutputSamples(records[r], 1);
        if (!out)
            continue;
        AdsrData& d = dataOf(records[r]);
        const float* gate = inputOrSilence(records[r], 1);
        // Unlike in runBlock, the held check writes to the record's own segment directly.
        if (heldThroughBlock(d.*kCurve, d.stage, gate, out, d.settings, n)) {
            reportStageLamps(records[r], d.reportedStage, d.stage);
            continue;
        }
        lanes[m] = {out, gate, d.*kCurve, d.stage, d.settings, d.sampleRate};
        running[m++] = records[r];
    }
    runLanes(lanes, m, n);
    // The lanes hold copies, so each record gets its segment and stage back before its lamps are
    // reported.
    for (int j = 0; j < m; ++j) {
        AdsrData& d = dataOf(running[j]);
        d.*kCurve = lanes[j].segment;
        d.stage = lanes[j].stage;
        reportStageLamps(running[j], d.reportedStage, d.stage);
    }
}

void adsrExpSample(CModule* record) { runBlock(record, &AdsrData::exponential, 1); }
void adsrExpBlock(CModule* record, int n) { runBlock(record, &AdsrData::exponential, n); }
void adsrLinearSample(CModule* record) { runBlock(record, &AdsrData::linear, 1); }
void adsrLinearBlock(CModule* record, int n) { runBlock(record, &AdsrData::linear, n); }

// Registration happens at static initialisation and pairs each block callback with its batch
// runner. Only the block callbacks are registered, so the one-sample callbacks always run one
// record at a time.
[[maybe_unused]] const bool kExpSideBySide =
    registerSideBySide(adsrExpBlock, runSideBySide<ExponentialSegment, &AdsrData::exponential>);
[[maybe_unused]] const bool kLinearSideBySide =
    registerSideBySide(adsrLinearBlock, runSideBySide<LinearSegment, &AdsrData::linear>);

// The curve is stored only as these callbacks; the panel and the saved state read it back from
// `processBlock`.
void installCurve(CModule* record, bool linear) noexcept
{
    record->tick = linear ? adsrLinearSample : adsrExpSample;
    record->processBlock = linear ? adsrLinearBlock : adsrExpBlock;
}

// Id 5 selects the curve, where any nonzero position means linear; the other ids go to
// setAdsrControl.
int adsrHandleMessage(CModule* record, ParameterMessage* message)
{
    if (!message)
        return 0;
    const float p = messagePosition(message);
    if (message->parameterId == 5)
        installCurve(record, p != 0.0f);
    else
        setAdsrControl(dataOf(record).settings, message->parameterId, p);
    return 0;
}

// An id that adsrPanelValue does not know still gets a position of 0 answered, but returns 1.
int adsrGetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    int32_t value = 0;
    int answer = 0;
    if (id == 5)
        value = record->processBlock == adsrLinearBlock ? 1 : 0;
    else if (!adsrPanelValue(dataOf(record).settings, id, value))
        answer = 1;
    answerPosition(record, id, value, out);
    return answer;
}

// The padded keys in the order attack, decay, sustain, release, as saveAdsrValues takes them.
const char* const kKeys[4] = {" attack     ", " decay      ", " sustain    ", " release    "};

int adsrSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    saveAdsrValues(out, indent, dataOf(record).settings, kKeys);
    writeStateLine(out, indent, " linear     ", record->processBlock == adsrLinearBlock ? 1 : 0);
    out.flush();
    return 0;
}

// The "linear" key reinstalls the callbacks; the other keys go to loadAdsrValue. The panel then
// gets ids 1 to 5.
int adsrLoadValues(CModule* record, std::istream& in)
{
    AdsrData& d = dataOf(record);
    readStatePairs(in, [&](const std::string& name, const std::string& value) {
        if (name == "linear")
            installCurve(record, cAtoi(value.c_str()) != 0);
        else
            loadAdsrValue(d.settings, name, value);
    });
    reportPanelValues(record, {1, 2, 3, 4, 5});
    return 0;
}

} // namespace

// A new record starts on the exponential curve.
CModule* create_adsr(const char* line)
{
    CModule* record = createAdsrRecord<AdsrData>("adsr", line, 1);
    if (!record)
        return nullptr;
    installCurve(record, false);
    record->handleMessage = adsrHandleMessage;
    record->getParameterValue = adsrGetPanelValue;
    record->saveState = adsrSaveValues;
    record->loadState = adsrLoadValues;
    return record;
}

} // namespace qel
