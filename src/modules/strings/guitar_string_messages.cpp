// The guitar strings' messages (parameter changes and the apply-offset groups), panel values,
// saved state text and sample rate.
#include "modules/strings/guitar_string_messages.h"

#include "modules/strings/guitar_string_coefficients.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/record_controls.h"
#include "platform/c_locale.h"

#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>

namespace qel {

using namespace guitar_string;

namespace {

// Every ramp moved by a message gets length 500 before its new target, matching the factory and a
// load.
void retarget(LinearRamp& ramp, float target) noexcept
{
    ramp.length = 500;
    ramp.setTarget(target);
}

// Sends the current value of `id` back to the host only when a host writer is attached.
void notify(CModule* record, int id)
{
    if (record->hostWriter)
        record->hostWriter->writeQueriedValue(record, id);
}

// Writes to slots the variant did not register are skipped silently, so the groups can name slots
// a variant lacks.
void setTo(GuitarStringData& d, GuitarSlot s, float v)
{
    if (d.parameter[s])
        d.parameter[s]->setValue(v);
}

// Folds the offset parameters into their bases: each base takes its "_real" cache, each offset
// returns to 0, and both ids are reported. The followUp that invoked the group runs no follow-up
// for the slots written here.
void applyOffsetGroup(CModule* record, int group)
{
    GuitarStringData& d = guitarData(record);
    switch (group) {
    case 91:
        setTo(d, kGsPlectrumStiffnessMod, d.effective[kGsPlectrumStiffnessMod]);
        setTo(d, kGsPlectrumDampingMod, d.effective[kGsPlectrumDampingMod]);
        // The speed modulation is written and reported only when the variant registered it.
        if (has(d, kGsPlectrumSpeedMod))
            setTo(d, kGsPlectrumSpeedMod, d.effective[kGsPlectrumSpeedMod]);
        setTo(d, kGsHamAmplitudeMod, d.effective[kGsHamAmplitudeMod]);
        setTo(d, kGsVelocityModOffset, 0.0f);
        notify(record, 45);
        notify(record, 44);
        if (has(d, kGsPlectrumSpeedMod))
            notify(record, 48);
        notify(record, 68);
        notify(record, 4);
        break;
    case 92:
        setTo(d, kGsPlectrumStiffness, d.effective[kGsPlectrumStiffness]);
        setTo(d, kGsPlectrumStiffnessOffset, 0.0f);
        setTo(d, kGsPlectrumSoftHard, d.effective[kGsPlectrumSoftHard]);
        setTo(d, kGsPlectrumSoftHardOffset, 0.0f);
        setTo(d, kGsPlectrumPosition, d.effective[kGsPlectrumPosition]);
        setTo(d, kGsPlectrumPositionOffset, 0.0f);
        // Ids of stiffness, its offset, soft/hard, its offset, position and its offset, in the
        // order the slots were written.
        for (int id : {41, 34, 47, 36, 46, 37})
            notify(record, id);
        break;
    case 93:
        setTo(d, kGsGammaS1, d.effective[kGsGammaS1]);
        setTo(d, kGsGammaS2, d.effective[kGsGammaS2]);
        setTo(d, kGsGammaOffset, 0.0f);
        setTo(d, kGsInharmonicityS1, d.effective[kGsInharmonicityS1]);
        setTo(d, kGsInharmonicityS2, d.effective[kGsInharmonicityS2]);
        setTo(d, kGsInharmonicityOffset, 0.0f);
        setTo(d, kGsModeCoupling, d.effective[kGsModeCoupling]);
        setTo(d, kGsCouplingOffset, 0.0f);
        for (int id : {6, 9, 1, 7, 10, 2, 50, 3})
            notify(record, id);
        break;
    case 94:
        setTo(d, kGsHamAmplitude, d.effective[kGsHamAmplitude]);
        setTo(d, kGsHamAmplitudeOffset, 0.0f);
        notify(record, 66);
        notify(record, 64);
        break;
    case 95:
        setTo(d, kGsNutFrequency, d.effective[kGsNutFrequency]);
        setTo(d, kGsNutFrequencyOffset, 0.0f);
        notify(record, 57);
        notify(record, 55);
        break;
    case 96:
        setTo(d, kGsPmFrequency, d.effective[kGsPmFrequency]);
        setTo(d, kGsPmFrequencyOffset, 0.0f);
        notify(record, 72);
        notify(record, 70);
        break;
    default:
        break;
    }
}

// Called after a value or position change by id. It refreshes the "_real" caches the id feeds,
// then either redesigns a filter at once or only raises a dirty flag for later. `unchanged` is
// true when a value message left the parameter as it was.
void followUp(CModule* record, int id, bool unchanged)
{
    GuitarStringData& d = guitarData(record);
    switch (id) {
    // The Gamma offset feeds both polarisations, so both caches are refreshed and the loss filters
    // marked for redesign.
    case 1:
        computeEffective(d, kGsGammaS1);
        computeEffective(d, kGsGammaS2);
        d.loopFilterDirty = 1;
        break;
    case 2:
        computeEffective(d, kGsInharmonicityS1);
        computeEffective(d, kGsInharmonicityS2);
        d.dispersionDirty = 1;
        break;
    case 3:
    case 50:
        computeEffective(d, kGsModeCoupling);
        updateCoupling(d);
        break;
    // The velocity modulation offset feeds all four modulation caches at once.
    case 4:
        computeEffective(d, kGsPlectrumStiffnessMod);
        computeEffective(d, kGsPlectrumDampingMod);
        computeEffective(d, kGsPlectrumSpeedMod);
        computeEffective(d, kGsHamAmplitudeMod);
        break;
    case 5:
    case 8:
        d.loopFilterDirty = 1;
        break;
    case 6:
    case 9:
        computeEffective(d, id == 6 ? kGsGammaS1 : kGsGammaS2);
        d.loopFilterDirty = 1;
        break;
    case 7:
    case 10:
        computeEffective(d, id == 7 ? kGsInharmonicityS1 : kGsInharmonicityS2);
        d.dispersionDirty = 1;
        break;
    case 18: {
        float s1, s2;
        balanceTargets(d, s1, s2);
        retarget(d.balanceRamp[0], s1);
        retarget(d.balanceRamp[1], s2);
        break;
    }
    // Only px1 has the dry/wet ramps; on other variants this id changes nothing further.
    case 19:
        if (d.variant == GuitarVariant::Px1) {
            float a, b;
            dryWetTargets(d, a, b);
            retarget(d.dryWetRamp[1], b);
            retarget(d.dryWetRamp[0], a);
        }
        break;
    case 22:
        updateSwitchingRamp(d);
        break;
    case 23:
        updateMutingRamp(d);
        break;
    // Z_mute takes effect immediately only while the left hand is muting; otherwise only the
    // parameter changes.
    case 30:
        if (d.leftHandMuted)
            d.fretImpedance = d.fretTarget = d.value(kGsZMute);
        break;
    case 34:
    case 41:
        computeEffective(d, kGsPlectrumStiffness);
        break;
    case 36:
    case 47:
        computeEffective(d, kGsPlectrumSoftHard);
        updatePlectrumFilter(d);
        break;
    case 37:
    case 46:
        computeEffective(d, kGsPlectrumPosition);
        d.tapsDirty = 1;
        break;
    case 44:
        computeEffective(d, kGsPlectrumDampingMod);
        break;
    case 45:
        computeEffective(d, kGsPlectrumStiffnessMod);
        break;
    case 48:
        computeEffective(d, kGsPlectrumSpeedMod);
        break;
    // A value message that left nut_frequency as it was skips the redesign; the position path
    // passes false only after a real change. Offset id 55 always recomputes.
    case 57:
        if (unchanged)
            break;
        [[fallthrough]];
    case 55:
        computeEffective(d, kGsNutFrequency);
        updateNutFilter(d);
        break;
    case 64:
    case 66:
        computeEffective(d, kGsHamAmplitude);
        break;
    case 67:
        updateHammerFilter(d);
        break;
    case 68:
        computeEffective(d, kGsHamAmplitudeMod);
        break;
    case 72:
        if (unchanged)
            break;
        [[fallthrough]];
    // Only px1 redesigns its palm filter; the other variants refresh the cache alone.
    case 70:
        computeEffective(d, kGsPmFrequency);
        if (d.variant == GuitarVariant::Px1)
            updatePalmFilter(d);
        break;
    // Id 90 applies all six groups in order, 91 through 96.
    case 90:
        for (int group = 91; group <= 96; ++group)
            applyOffsetGroup(record, group);
        break;
    case 91:
    case 92:
    case 93:
    case 94:
    case 95:
    case 96:
        applyOffsetGroup(record, id);
        break;
    // The body filter ids, including the hidden 8080–8083 ones, are ignored on the electric
    // string.
    case 100:
    case 101:
    case 102:
    case 8080:
    case 8081:
    case 8082:
    case 8083:
        if (d.variant != GuitarVariant::Electric)
            updateBodyFilter(d);
        break;
    // semitone_offset changes the open length, so the whole record is recomputed.
    case 110:
        recomputeGuitarStringRecord(record);
        break;
    default:
        break;
    }
}

bool isIn(int id, std::initializer_list<int> ids) noexcept
{
    for (int k : ids)
        if (k == id)
            return true;
    return false;
}

bool inRange(int id, int low, int high) noexcept { return id >= low && id <= high; }

// The ids whose panel knob shows the position as it is (the acoustic and px1 strings).
bool plainPanelId(int id) noexcept
{
    // Ids 40–47 and the listed ids pass the panel position through unchanged. Ids 1, 5, 6, 8, 9
    // and 39, handled separately, are not here.
    return isIn(id, {2, 3, 4, 7, 10, 18, 19, 22, 23, 30, 34, 36, 37, 50, 55, 56, 57, 64, 66, 67, 68, 70, 71, 72, 100,
                     101, 102}) ||
           inRange(id, 40, 47);
}

bool plainElectricPanelId(int id) noexcept
{
    // The electric string's plain set is wider: it includes 1–10, 48 and 73, since it inverts no
    // ids.
    return inRange(id, 1, 10) || inRange(id, 40, 48) ||
           isIn(id, {18, 22, 23, 30, 34, 36, 37, 50, 55, 56, 57, 64, 66, 67, 68, 70, 71, 72, 73});
}

// Only the two position kinds carry a position; any other kind reads as position 0.
int32_t truncatedPosition(const ParameterMessage* m) noexcept
{
    double p = 0.0;
    if (m->kind == kMessagePositionFloat)
        p = static_cast<double>(m->value.f);
    else if (m->kind == kMessagePosition)
        p = static_cast<double>(m->value.i);
    return truncateToInt(p);
}

// Adds in 64 bits and clamps, so INT32_MAX + 1 stays INT32_MAX instead of overflowing.
int32_t clampedSum(int32_t a, int32_t b) noexcept
{
    const long long s = static_cast<long long>(a) + b;
    return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s));
}

// Ids reported to the host after a load, in this order. The acoustic list carries the body ids
// 100–102, and the electric list carries 73 instead.
constexpr int kAcousticLoadReports[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,
                                        6,  7,  8,  9,  10, 18, 22, 23, 30, 40, 41,  42,  43,  47,
                                        39, 46, 50, 56, 57, 45, 44, 66, 67, 68, 69,  71,  72,  19};
constexpr int kElectricLoadReports[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  5,  6,  7,  8,
                                        9,  10, 18, 22, 23, 30, 40, 41, 42, 43, 47, 39, 46, 50,
                                        56, 57, 45, 44, 66, 67, 68, 69, 71, 72, 73, 19};

} // namespace

// Ignores ids that the record neither registered nor treats as a group (90–96). A value message
// sets the parameter directly, while a position message maps a panel position per id; both then
// run followUp.
int handleGuitarMessage(CModule* record, ParameterMessage* message)
{
    if (!message)
        return 0;
    GuitarStringData& d = guitarData(record);
    const int id = message->parameterId;
    const GuitarSlot slot = guitarSlotOfId(d, id);
    const bool group = inRange(id, 90, 96);
    if (slot == kGsSlotCount && !group)
        return 0;
    Parameter* p = slot == kGsSlotCount ? nullptr : d.parameter[slot];
    // A group id reaches followUp here with no parameter, so a value message for ids 90–96 applies
    // its groups too.
    if (message->kind == kMessageValue) {
        bool unchanged = false;
        if (p) {
            const float old = p->getValue();
            p->setValue(message->value.f);
            // Compared after setValue, so this reflects whatever the parameter actually kept.
            unchanged = p->getValue() == old;
        }
        followUp(record, id, unchanged);
        return 0;
    }
    const int32_t e = truncatedPosition(message);
    const bool electric = d.variant == GuitarVariant::Electric;
    if (group) {
        followUp(record, id, false);
    } else if (id == 39) {
        // plectrum_type's panel positions are shifted by one: panel 0 becomes position 1, and
        // guitarPanelValue subtracts the 1 again.
        p->setPosition(clampedSum(e, 1));
    } else if (id == 57 || id == 72) {
        // These two follow up only on a real position change, mirroring the `unchanged` check on
        // values.
        if (e != p->getPosition()) {
            p->setPosition(e);
            followUp(record, id, false);
        }
    } else if (!electric && isIn(id, {1, 5, 6, 8, 9})) {
        // These ids run inverted on the non-electric panels: for example, e = 27 gives position
        // 127 − 27 = 100.
        p->setPosition(clampedSum(127, -clampedSum(e, 0)));
        followUp(record, id, false);
    } else if (electric ? plainElectricPanelId(id) : plainPanelId(id)) {
        p->setPosition(e);
        followUp(record, id, false);
    }
    return 0;
}

// Answers a panel query as a float position in `out`. The electric string's semitone offset is
// answered as a plain value instead. If no case matches the id, the incoming value is echoed back
// after clamping.
int guitarPanelValue(CModule* record, int id, ParameterMessage* out)
{
    if (!out)
        return 0;
    GuitarStringData& d = guitarData(record);
    const GuitarSlot slot = guitarSlotOfId(d, id);
    const Parameter* p = slot == kGsSlotCount ? nullptr : d.parameter[slot];
    float v = out->kind == kMessagePosition ? static_cast<float>(out->value.i) : out->value.f;
    out->kind = kMessagePositionFloat;
    out->parameterId = id;
    out->moduleId = record->id;
    if (d.variant == GuitarVariant::Electric) {
        if (id == 110 && p) {
            out->kind = kMessageValue;
            out->value.f = p->getValue();
            return 0;
        }
        if (p && id == 39)
            v = p->getPositionFloat() - 1.0f;
        else if (p && plainElectricPanelId(id))
            v = p->getPositionFloat();
        // The electric string keeps fractions and clamps to 0–127; NaN fails `v >= 0` and becomes
        // 0.
        v = v > 127.0f ? 127.0f : (v >= 0.0f ? v : 0.0f);
        out->value.f = v;
        return 0;
    }
    // Undoes the inversion in handleGuitarMessage, so position 100 reads back as 27.
    if (p && isIn(id, {1, 5, 6, 8, 9}))
        v = 127.0f - p->getPositionFloat();
    else if (p && id == 39)
        v = p->getPositionFloat() - 1.0f;
    else if (p && plainPanelId(id))
        v = p->getPositionFloat();
    else if (id == 69)
        v = 0.0f;
    // Other variants truncate to whole positions, and anything below 1 reads 0: 45.7 gives 45 and
    // 0.6 gives 0.
    v = v > 127.0f ? 127.0f : (v >= 1.0f ? std::trunc(v) : 0.0f);
    out->value.f = v;
    return 0;
}

// Writes one line per saved entry, keyed by a space and the name, left-justified in `width`. A
// "_real" entry writes the cache, and any other entry the parameter value (0 if unregistered).
int saveGuitarString(CModule* record, std::ostream& out, const char* indent)
{
    const GuitarStringData& d = guitarData(record);
    for (int k = 0; k < d.savedLineCount; ++k) {
        const GuitarSavedLine& line = d.savedLines[k];
        char name[64];
        cSnprintf(name, sizeof name, "%s%s", guitarSlotName(line.slot), line.effective ? "_real" : "");
        char key[96];
        cSnprintf(key, sizeof key, " %-*s", line.width, name);
        writeStateLine(out, indent, key, line.effective ? d.effective[line.slot] : d.value(line.slot));
    }
    return 0;
}

int loadGuitarString(CModule* record, std::istream& in)
{
    GuitarStringData& d = guitarData(record);
    // Only non-"_real" names are read back, since the caches are rebuilt by the recompute.
    // "plectrum_frequency" is accepted as soft/hard. Unknown names are ignored, and a later
    // duplicate overwrites an earlier one.
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        GuitarSlot slot = kGsSlotCount;
        if (name == "plectrum_frequency") {
            slot = kGsPlectrumSoftHard;
        } else {
            for (int k = 0; k < d.savedLineCount; ++k)
                if (!d.savedLines[k].effective && name == guitarSlotName(d.savedLines[k].slot))
                    slot = d.savedLines[k].slot;
        }
        if (slot != kGsSlotCount && d.parameter[slot])
            d.parameter[slot]->setValue(static_cast<float>(cStrtod(text.c_str(), nullptr)));
    });
    // The balance ramps jump to the loaded balance rather than fading to it.
    float s1, s2;
    balanceTargets(d, s1, s2);
    d.balanceRamp[0].length = d.balanceRamp[1].length = 500;
    d.balanceRamp[0].jumpTo(s1);
    d.balanceRamp[1].jumpTo(s2);
    if (reportsValues(record)) {
        if (d.variant == GuitarVariant::Electric)
            for (int id : kElectricLoadReports)
                notify(record, id);
        else
            for (int id : kAcousticLoadReports)
                notify(record, id);
    }
    // The recompute comes after every value is read, so filters and caches reflect the whole
    // loaded state.
    recomputeGuitarStringRecord(record);
    return 0;
}

// Non-positive rates are ignored; only the rate is stored here, with no recompute.
void setGuitarSampleRate(CModule* record, int rate) noexcept
{
    if (rate > 0)
        guitarData(record).sampleRate = static_cast<float>(rate);
}


} // namespace qel
