// Segment lengths, the time panel scale, the controls and the stage lamps of the record-style envelopes.
#include "modules/envelopes/envelope_stages.h"

#include "modular/diagnostic.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/record_controls.h"

#include "platform/c_locale.h"

#include <cmath>
#include <ostream>

namespace qel {

// Non-positive lengths give 0 samples, so the segment ends at once; finite lengths that fit are
// truncated, e.g. 44100 * 0.5 = 22050.0 gives 22050.
int32_t segmentSamples(float samplesExact) noexcept
{
    // Written as a negated comparison so that NaN also gives 0, because NaN fails every
    // comparison.
    if (!(samplesExact > 0.0f))
        return 0;
    // Casting a float at or above 2^31 to int32 would overflow, so such lengths are clamped.
    if (samplesExact >= 2147483520.0f) // the largest float below 2^31
        return INT32_MAX;
    return static_cast<int32_t>(samplesExact);
}

// Inverts the square law of envelopeTimeFromPosition. For example, 1 s gives sqrt(1) * 32 = 32,
// and 15.75 s gives about 127; the 0.5 is added before panelPosition.
int32_t envelopeTimePosition(float seconds) noexcept
{
    return panelPosition(std::sqrt(static_cast<double>(seconds)) * 32.0 + 0.5);
}

bool setAdsrControl(AdsrSettings& settings, int id, float p) noexcept
{
    switch (id) {
    case 1:
        settings.attack = envelopeTimeFromPosition(p);
        return true;
    case 2:
        settings.decay = envelopeTimeFromPosition(p);
        return true;
    case 3:
        // The factor is about 1/127, so panel 127 gives sustain 1.0 and 63.5 gives 0.5;
        // adsrPanelValue multiplies by 127 to go back.
        settings.sustain = p * 0.007874016f;
        return true;
    case 4:
        settings.release = envelopeTimeFromPosition(p);
        return true;
    default:
        return false;
    }
}

bool adsrPanelValue(const AdsrSettings& settings, int id, int32_t& value) noexcept
{
    switch (id) {
    case 1:
        value = envelopeTimePosition(settings.attack);
        return true;
    case 2:
        value = envelopeTimePosition(settings.decay);
        return true;
    case 3:
        // Back to the 0..127 scale: sustain 0.5 gives 63.5 + 0.5 = 64, which is handed to
        // panelPosition.
        value = panelPosition(static_cast<double>(settings.sustain) * 127.0 + 0.5);
        return true;
    case 4:
        value = envelopeTimePosition(settings.release);
        return true;
    default:
        return false;
    }
}

bool loadAdsrValue(AdsrSettings& settings, const std::string& name, const std::string& value)
{
    // Picks the field whose name matches; an unknown name leaves every setting untouched.
    float* field = name == "attack"    ? &settings.attack
                   : name == "decay"   ? &settings.decay
                   : name == "sustain" ? &settings.sustain
                   : name == "release" ? &settings.release
                                       : nullptr;
    if (!field)
        return false;
    *field = static_cast<float>(cAtof(value.c_str()));
    return true;
}

void saveAdsrValues(std::ostream& out, const char* indent, const AdsrSettings& settings, const char* const keys[4])
{
    const float values[4] = {settings.attack, settings.decay, settings.sustain, settings.release};
    // The caller's keys must be in the same order as values: attack, decay, sustain, release.
    for (int i = 0; i < 4; ++i) {
        writeStateLine(out, indent, keys[i], values[i]);
        out.flush();
    }
}

bool setAdarControl(AdarSettings& settings, int32_t& mode, int id, float p) noexcept
{
    switch (id) {
    case 1:
        settings.attack = envelopeTimeFromPosition(p);
        return true;
    case 4:
        settings.release = envelopeTimeFromPosition(p);
        return true;
    case kAdarModeControl:
        // The mapping is inverted: p = 0 selects mode 1 (hold the peak), and any other p selects
        // mode 0 (fall after the attack).
        mode = p == 0.0f ? 1 : 0;
        return true;
    default:
        return false;
    }
}

bool adarPanelValue(const AdarSettings& settings, int32_t mode, int id, int32_t& value) noexcept
{
    switch (id) {
    case 1:
        value = envelopeTimePosition(settings.attack);
        return true;
    case 4:
        value = envelopeTimePosition(settings.release);
        return true;
    case kAdarModeControl:
        // Mirrors setAdarControl, so mode 0 shows 1 and any other mode shows 0.
        value = mode == 0 ? 1 : 0;
        return true;
    default:
        return false;
    }
}

bool loadAdarValue(AdarSettings& settings, int32_t& mode, const std::string& name, const std::string& value)
{
    if (name == "mode") {
        // Any nonzero mode read here makes advanceAdar hold at the peak.
        mode = cAtoi(value.c_str());
        return true;
    }
    float* field = name == "attack" ? &settings.attack : name == "release" ? &settings.release : nullptr;
    if (!field)
        return false;
    *field = static_cast<float>(cAtof(value.c_str()));
    return true;
}

void saveAdarTimes(std::ostream& out, const char* indent, const AdarSettings& settings, const char* const keys[2])
{
    writeStateLine(out, indent, keys[0], settings.attack);
    out.flush();
    writeStateLine(out, indent, keys[1], settings.release);
    out.flush();
}

void reportStageLamps(CModule* record, int32_t& reportedStage, int32_t stage)
{
    // Lamps are numbered 10 + stage. For example, going from release (4) to attack (1) turns lamp
    // 14 off and lamp 11 on.
    if (stage != reportedStage && reportsValues(record)) {
        record->hostWriter->writeInt(record, reportedStage + 10, 0);
        record->hostWriter->writeInt(record, stage + 10, 1);
    }
    // Updated even when nothing is written, so the next call compares against the current stage.
    reportedStage = stage;
}

void reportArmedLamp(CModule* record, int32_t& reportedStage, int32_t stage)
{
    if (stage != reportedStage && reportsValues(record))
        record->hostWriter->writeInt(record, 11, stage == kStageRearmed ? 0 : 1);
    reportedStage = stage;
}

bool readEnvelopeLine(const char* typeId, const char* line, AdsrLine& out) noexcept
{
    // Receives the buffer size only so the scan can step past it; the value is never used.
    int bufferSize = 0;
    // Cleared first, so a line without a name leaves the name empty.
    out = AdsrLine{};
    // Six conversions are required and the name is optional; %63s keeps the name inside the
    // 64-byte field with room for its terminator.
    if (!line || cSscanf(line, "%f %d %f %f %f %f %63s", &out.rate, &bufferSize, &out.settings.attack,
                         &out.settings.decay, &out.settings.sustain, &out.settings.release, out.name) < 6 ||
        !(out.rate > 0.0f)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\"\n", typeId, line ? line : "");
        return false;
    }
    return true;
}

bool readEnvelopeLine(const char* typeId, const char* line, AdarLine& out) noexcept
{
    int bufferSize = 0;
    out = AdarLine{};
    // The attack-release line needs four conversions; the name is again optional.
    if (!line || cSscanf(line, "%f %d %f %f %63s", &out.rate, &bufferSize, &out.settings.attack,
                         &out.settings.release, out.name) < 4 ||
        !(out.rate > 0.0f)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\"\n", typeId, line ? line : "");
        return false;
    }
    return true;
}

CModule* allocateEnvelopeRecord(const char* typeId, std::size_t dataSize, int inputs) noexcept
{
    CModule* record = allocateModuleRecord(dataSize);
    // The record gets `inputs` inputs and one output; if either step fails, the record is freed
    // and null is returned.
    if (!record || !initModule(record, inputs, 1)) {
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        freeModuleRecord(record);
        return nullptr;
    }
    return record;
}

} // namespace qel
