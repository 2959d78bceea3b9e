// Selectors: the position comes from control 1 or the state text and is held to 0..n-1.
#include "modules/controls/selector.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <new>

namespace qel {

namespace {

constexpr int kControlPosition = 1;

// Needs count ≥ 1, which the creator enforces; with count 4, 9 becomes 3 and −2 becomes 0.
int32_t heldPosition(const SelectorData& d, int32_t position) noexcept
{
    return std::clamp(position, 0, d.count - 1);
}

void selectorBlock(CModule* record, int n)
{
    const SelectorData& d = *selectorData(record);
    // Inputs are numbered from 1, so position 0 reads input 1.
    const float* in = getInputSamples(record, d.position + 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    // A plain copy: a new position takes effect from the next call, with no crossfade.
    std::copy_n(in, n, out);
}

// The one-sample form is the block path with n = 1.
void selectorSample(CModule* record) { selectorBlock(record, 1); }

int selectorHandleMessage(CModule* record, ParameterMessage* message)
{
    if (message->parameterId != kControlPosition)
        return 0;
    SelectorData& d = *selectorData(record);
    // Out-of-range requests are clamped, not refused.
    d.position = heldPosition(d, truncateToInt(controlMessageNumber(message, true)));
    return 0;
}

int selectorGetPanelValue(CModule* record, int parameterId, ParameterMessage* out)
{
    if (parameterId != kControlPosition) {
        // Unknown ids are still answered with 0 and then reported with a return of 1.
        answerPosition(record, parameterId, 0, out);
        return 1;
    }
    answerPosition(record, parameterId, std::clamp(selectorData(record)->position, 0, 127), out);
    return 0;
}

int selectorSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    writeStateLine(out, indent, " state      ", selectorData(record)->position);
    return 0;
}

int selectorLoadValues(CModule* record, std::istream& in)
{
    SelectorData& d = *selectorData(record);
    readStatePairs(in, [&](const std::string& name, const std::string& value) {
        // The loaded state is clamped to this record's count, so a state of 7 loaded into a
        // four-input selector selects input 4.
        if (name == "state")
            d.position = heldPosition(d, cAtoi(value.c_str()));
    });
    reportPanelValues(record, {kControlPosition});
    return 0;
}

void selectorSetSampleRate(CModule* record, int rate) { selectorData(record)->sampleRate = static_cast<float>(rate); }

} // namespace

CModule* create_selector(const char* line)
{
    const char* text = line ? line : "";
    float sampleRate = 0.0f;
    int bufferSize = 0;
    int count = 0;
    char instanceName[64] = {};
    // All four fields must be read; the instance name is cut at 63 characters.
    if (cSscanf(text, "%f %d %d %63s", &sampleRate, &bufferSize, &count, instanceName) != 4) {
        setEngineDiagnostic("can't create module selector from \"%.120s\": a value is missing\n", text);
        return nullptr;
    }
    if (!(sampleRate > 0.0f)) {
        setEngineDiagnostic("can't create module selector from \"%.120s\": the sample rate is not positive\n", text);
        return nullptr;
    }
    if (count < 1 || count > kSelectorMaxPositions) {
        setEngineDiagnostic("can't create module selector from \"%.120s\": %d positions (1 to %d)\n", text, count,
                            kSelectorMaxPositions);
        return nullptr;
    }
    char typeName[24];
    // The count becomes part of the type name, for example "selector4"; "selector64" fits the
    // buffer.
    cSnprintf(typeName, sizeof typeName, "selector%d", count);
    CModule* record = makeControlModuleRecord(typeName, sizeof(SelectorData), count, 1, instanceName);
    if (!record)
        return nullptr;
    SelectorData* d = new (moduleData(record)) SelectorData();
    d->sampleRate = sampleRate;
    d->count = count;
    record->tick = selectorSample;
    record->processBlock = selectorBlock;
    record->handleMessage = selectorHandleMessage;
    record->getParameterValue = selectorGetPanelValue;
    record->saveState = selectorSaveValues;
    record->loadState = selectorLoadValues;
    record->setSampleRate = selectorSetSampleRate;
    return record;
}

} // namespace qel
