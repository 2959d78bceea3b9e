// The panpot's callbacks: block and tick processing, messages, panel values and state text.
#include "modules/mixers/panpot.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

// Both gains reach each new target over 100 samples. A new target is worked out once per
// kRefreshInterval + 1 samples.
constexpr int kRampLength = 100;
constexpr int kRefreshInterval = 100;

// Aims both gains at the law for the angle moved by modulation sample m.
void aimGains(PanpotData* p, float m)
{
    const float a = p->angle;
    // Below the centre the modulation scales the angle; above it, it scales the distance to 1.
    // Angle 0.25, depth 1 and m = 1 give b = 0.5, and angle 0.75, depth 1 and m = -1 give 0.5 too.
    const float b = a < 0.5f ? (p->modulationDepth * m + 1.0f) * a : (1.0f - a) * p->modulationDepth * m + a;
    const float quarter = b * 0.25f;
    // This is panLaw(b / 4) written out, since 20.785267 / 4 = 5.1963167. b = 0 gives output 2 a
    // gain of 0 and output 1 panLaw(0.25) = 0.9743092, while b = 0.5 gives both panLaw(0.125) =
    // 0.8525207.
    p->secondGain.setTarget(((5.1963167f * b - 31.177902f) * quarter + 10.392633f) * quarter);
    p->firstGain.setTarget(panLaw(0.25f - quarter));
}

// One sample's bookkeeping; answers the two gains for it.
inline void stepGains(PanpotData* p, float modulation, float& first, float& second)
{
    // The countdown runs from 100 down to 0, and the aim happens on the step that finds 0. So only
    // every 101st sample's modulation value is used; the samples between only advance the ramps.
    if (p->refreshCountdown <= 0) {
        aimGains(p, modulation);
        p->refreshCountdown = kRefreshInterval;
    } else {
        --p->refreshCountdown;
    }
    // The ramps advance every sample, whether or not the targets changed.
    first = p->firstGain.advance();
    second = p->secondGain.advance();
}

void panpotBlock(CModule* record, int n)
{
    PanpotData* p = panpotData(record);
    const float* in = getInputSamples(record, 1);
    const float* modulation = getInputSamples(record, 2);
    float* out1 = getOutputSamples(record, 1);
    float* out2 = getOutputSamples(record, 2);
    // If any of the four ports has no samples, the block writes nothing.
    if (!in || !modulation || !out1 || !out2)
        return;
    for (int i = 0; i < n; ++i) {
        float first = 0.0f, second = 0.0f;
        stepGains(p, modulation[i], first, second);
        const float x = in[i];
        out1[i] = first * x;
        out2[i] = second * x;
    }
}

// One sample, with the same law as the block: angle 0 is output 1 here too.
void panpotTick(CModule* record) { panpotBlock(record, 1); }

// Reads the message's position whether it comes as a float or as an integer. Any other kind reads
// as 0.
float messageValue(const ParameterMessage* m)
{
    if (m->kind == kMessagePositionFloat)
        return m->value.f;
    if (m->kind == kMessagePosition)
        return static_cast<float>(m->value.i);
    return 0.0f;
}

int panpotMessage(CModule* record, ParameterMessage* m)
{
    if (!m)
        return 0;
    PanpotData* p = panpotData(record);
    // Positions 0 .. 127 become 0 .. 1, so 127 gives angle 1.0. The new angle takes effect at the
    // next refresh of the targets, not at once.
    if (m->parameterId == 1)
        p->angle = messageValue(m) * 0.007874016f;
    else if (m->parameterId == 2)
        p->modulationDepth = messageValue(m) * 0.007874016f;
    return 0;
}

// Rounds to the nearest position and clamps to 0 .. 127, so 0.5 gives 64.
int panelPosition(float x) { return std::clamp(static_cast<int>(x * 127.0f + 0.5f), 0, 127); }

int panpotGetValue(CModule* record, int parameterId, ParameterMessage* out)
{
    // Only ids 1 (angle) and 2 (modulation depth) are answered. Other ids, or a null out, return
    // 1.
    if (!out || (parameterId != 1 && parameterId != 2))
        return 1;
    const PanpotData* p = panpotData(record);
    out->kind = kMessagePosition;
    out->parameterId = parameterId;
    out->moduleId = record->id;
    out->value.i = panelPosition(parameterId == 1 ? p->angle : p->modulationDepth);
    return 0;
}

void writeLine(std::ostream& out, const char* indent, const char* key, float value)
{
    char number[32];
    // %g writes at most six significant digits, so a saved value can differ slightly from the
    // float held.
    cSnprintf(number, sizeof number, "%g", static_cast<double>(value));
    out << (indent ? indent : "") << key << number << '\n';
}

int panpotSave(CModule* record, std::ostream& out, const char* indent)
{
    const PanpotData* p = panpotData(record);
    writeLine(out, indent, " angle        ", p->angle);
    writeLine(out, indent, " modulation   ", p->modulationDepth);
    return 0;
}

int panpotLoad(CModule* record, std::istream& in)
{
    PanpotData* p = panpotData(record);
    // Reads whitespace-separated name and value pairs until isEndOfBlock or a failed read. Unknown
    // names are skipped.
    while (!isEndOfBlock(in)) {
        std::string name, value;
        if (!(in >> name >> value))
            break;
        if (name == "angle")
            p->angle = static_cast<float>(cAtof(value.c_str()));
        else if (name == "modulation")
            p->modulationDepth = static_cast<float>(cAtof(value.c_str()));
    }
    // Reports both positions to the host writer so it sees the loaded values.
    if (record->saved && record->hostWriter) {
        record->hostWriter->writeQueriedValue(record, 1);
        record->hostWriter->writeQueriedValue(record, 2);
    }
    return 0;
}

// Only the stored rate changes. The ramp and refresh lengths stay counted in samples.
void panpotSetSampleRate(CModule* record, int rate) { panpotData(record)->sampleRate = static_cast<float>(rate); }

} // namespace

CModule* create_panpot(const char* line) noexcept
{
    float rate = 0.0f, angle = 0.0f, unused = 0.0f;
    int buffer = 0;
    char name[64] = {};
    // The buffer size and the fourth number are read but not used.
    const int count = cSscanf(line ? line : "", "%f %d %f %f %63s", &rate, &buffer, &angle, &unused, name);
    // Four fields are enough, so the name may be missing and then stays empty. !(rate > 0) also
    // rejects a rate that is not a number.
    if (count < 4 || !(rate > 0.0f)) {
        setEngineDiagnostic("can't create module panpot from \"%.120s\": it needs a positive sample rate, the "
                            "buffer size, the angle and one more value\n",
                            line ? line : "");
        return nullptr;
    }
    CModule* record = allocateModuleRecord(sizeof(PanpotData));
    if (!record || !initModule(record, 2, 2)) {
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module panpot\n");
        return nullptr;
    }
    auto* p = new (moduleData(record)) PanpotData{};
    p->sampleRate = rate;
    p->angle = angle;
    // The line sets the angle only; the modulation depth always starts at 0.
    p->modulationDepth = 0.0f;
    p->firstGain.length = kRampLength;
    p->secondGain.length = kRampLength;
    // Because the countdown starts at kRefreshInterval, the first targets are aimed on the 101st
    // sample processed.
    p->refreshCountdown = kRefreshInterval;
    record->tick = panpotTick;
    record->processBlock = panpotBlock;
    record->getParameterValue = panpotGetValue;
    record->handleMessage = panpotMessage;
    record->saveState = panpotSave;
    record->loadState = panpotLoad;
    record->setSampleRate = panpotSetSampleRate;
    setModuleTypeName(record, "panpot");
    setModuleInstanceName(record, name);
    return record;
}

} // namespace qel
