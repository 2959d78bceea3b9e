// "string_machine": construction, parameters, messages, panel values, state text and reset.
#include "modules/instruments/string_machine.h"

#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modules/modal/exciter_record.h"
#include "platform/c_locale.h"

#include <cmath>
#include <iterator>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

// Views the record's data block as the StringMachineData that create_string_machine
// placement-constructs there. The view is valid only until destroy runs.
StringMachineData& dataOf(CModule* record) noexcept { return *static_cast<StringMachineData*>(moduleData(record)); }

// The ids whose messages of every kind the default handler takes (float positions included).
bool handedToDefault(int id) noexcept
{
    // In handleMessage these ids bypass byId, signs and switches. In panelValue they go to the
    // default getter, so the default handler alone sets and reports them.
    switch (id) {
    case 16: case 17: case 18: case 42: case 48: case 49: case 50: case 56: case 57: case 58:
        return true;
    default:
        return false;
    }
}

// Settings whose change must re-initialise the string at the next note-on.
bool recomputesOnPosition(int id) noexcept
{
    // Position messages on these ids set model.recompute. Sign and switch ids get their own
    // recompute tests further down in handleMessage.
    switch (id) {
    case 30: case 31: case 33: case 34: case 36: case 37: case 39: case 64: case 65: case 67: case 69: case 80:
        return true;
    default:
        return false;
    }
}

bool recomputesOnValue(int id) noexcept
{
    // For value messages a single test covers what the position path checks in three places. The
    // ranges also take in sign ids 32, 35, 38, 66 and 68 and switches 44, 45 and 63.
    return (id >= 30 && id <= 39) || id == 44 || id == 45 || (id >= 63 && id <= 69) || id == 80;
}

bool isSignId(int id) noexcept
{
    switch (id) {
    // These ids hold a factor in d.sign instead of a Parameter. Each is the id after an amount,
    // such as 4 after 3 or 93 after 92.
    case 4: case 7: case 32: case 35: case 38: case 66: case 68: case 93: case 95: case 103: case 105:
    case 129: case 131: case 133: case 135: case 137: case 139:
        return true;
    default:
        return false;
    }
}

bool* switchOf(StringMachineData& d, int id) noexcept
{
    // A nullptr result means the id is no switch, which is how handleMessage and panelValue test
    // for switches. save and load dereference the result unchecked, so every switchValue row in
    // kStateLines needs a case here.
    switch (id) {
    case 11: return &d.excitatorOn;
    case 44: return &d.damperOn;
    case 45: return &d.damperGated;
    case 63: return &d.terminationOn;
    case 91: return &d.excitatorPositionAbs;
    case 101: return &d.damperPositionAbs;
    case 107: return &d.pickupOn;
    default: return nullptr;
    }
}

// The parameter an alias id (13, 14, 15) addresses for the current exciter; 0 for none.
int aliasTarget(const StringMachineData& d, int id) noexcept
{
    static constexpr int kHammer[3] = {16, 17, 18};
    static constexpr int kPlectrum[3] = {49, 50, 48};
    static constexpr int kBow[3] = {56, 58, 57};
    // k runs from 0 to 2 for ids 13 to 15; callers pass no other ids. With type 1, id 15 gives
    // kPlectrum[2] = 48; with type 4, id 14 gives kBow[1] = 58.
    const int k = id - 13;
    switch (d.excitatorType) {
    case 1: return kPlectrum[k];
    case 2:
    case 3: return kHammer[k];
    case 4: return kBow[k];
    // Type 0, or any type not listed, gives 0. handleMessage then drops the alias message, and
    // panelValue keeps the value it started with.
    default: return 0;
    }
}

// Choices by position: the panel's order and the read-back order of id 10.
int32_t typeOfChoice(int position) noexcept
{
    // Positions 0 to 3 give types 4, 2, 3 and 1. Any other position gives 0.
    static constexpr int32_t kTypes[4] = {4, 2, 3, 1};
    return position >= 0 && position <= 3 ? kTypes[position] : 0;
}
int32_t choiceOfType(int32_t type) noexcept
{
    // This is the inverse of typeOfChoice: type 4 gives 0, 2 gives 1, 3 gives 2 and 1 gives 3.
    // Type 0 gives 4, and anything outside 0..4 gives 0.
    static constexpr int32_t kChoices[5] = {4, 3, 1, 2, 0};
    return type >= 0 && type <= 4 ? kChoices[type] : 0;
}
int32_t typeOfOlderChoice(int position) noexcept
{
    // The older order swaps the last two positions. Older position 2 means type 1, where the
    // current position 2 means type 3.
    static constexpr int32_t kTypes[4] = {4, 2, 1, 3};
    return position >= 0 && position <= 3 ? kTypes[position] : 0;
}

double modulationValue(const StringMachineData& d, int id) noexcept
{
    // registerParameters fills modulationOf only for ids 1, 5, 8, 90 and 106. Any other id reads
    // as zero modulation.
    const ModulatableParameterInterface* m = d.modulationOf[id];
    return m ? static_cast<double>(m->modulation.getValue()) : 0.0;
}

void setIdleAllpass(StringMachineData& d, bool withModulation) noexcept
{
    // Position changes, construction, reset and load call this with modulation added. Value
    // messages and parameterChanged call it without.
    double inharmonicity = d.inharmonicity.getValue();
    if (withModulation)
        inharmonicity += modulationValue(d, 8);
    d.model.allpass = idleAllpassOf(inharmonicity);
}

void resetModel(StringMachineData& d) noexcept
{
    // The model is reset at the stored sample rate, and the allpass is then set again from the
    // current inharmonicity plus its modulation.
    d.model.reset(d.sampleRate, 0.0);
    setIdleAllpass(d, true);
}

StringSettings settingsOf(const StringMachineData& d) noexcept
{
    // value dereferences byId unchecked. Every id read below is filled by registerParameters, or
    // by its separate inharmonicity step for id 8.
    auto value = [&d](int id) { return static_cast<double>(d.byId[id]->getValue()); };
    // A fresh snapshot is built on each call. Parameters are read as doubles, signs come from
    // d.sign, and switches and the exciter type come from plain fields.
    StringSettings s;
    s.decayUp = value(1);
    s.decayUpMod = modulationValue(d, 1);
    s.decayFactor = value(2);
    s.decayKbd = value(3);
    s.decayKbdSign = d.sign[4];
    s.cutoff = value(5);
    s.cutoffMod = modulationValue(d, 5);
    s.cutoffKbd = value(6);
    s.cutoffKbdSign = d.sign[7];
    s.inharmonicity = value(8);
    s.inharmonicityMod = modulationValue(d, 8);
    s.hammerMass = value(16);
    s.hammerStiffness = value(17);
    s.hammerVelocity = value(18);
    s.hammerDamping = value(20);
    s.damperMass = value(30);
    s.damperMassKbd = value(31);
    s.damperMassKbdSign = d.sign[32];
    s.damperStiffness = value(33);
    s.damperStiffnessKbd = value(34);
    s.damperStiffnessKbdSign = d.sign[35];
    s.damperVelocity = value(36);
    s.damperVelocityKbd = value(37);
    s.damperVelocityKbdSign = d.sign[38];
    s.damperDamping = value(39);
    s.plectrumVelocity = value(48);
    s.plectrumProtrusion = value(49);
    s.plectrumStiffness = value(50);
    s.plectrumDamping = value(52);
    s.bowForce = value(56);
    s.bowVelocity = value(57);
    s.bowVc = value(58);
    s.fingerMass = value(64);
    s.fingerMassKbd = value(65);
    s.fingerMassKbdSign = d.sign[66];
    s.fingerMassVel = value(67);
    s.fingerMassVelSign = d.sign[68];
    s.fingerStiffness = value(69);
    s.anvilStiffness = value(80);
    s.excitatorPosition = value(90);
    s.excitatorPositionMod = modulationValue(d, 90);
    s.excitatorPositionKbd = value(92);
    s.excitatorPositionKbdSign = d.sign[93];
    s.excitatorPositionVel = value(94);
    s.excitatorPositionVelSign = d.sign[95];
    s.damperPosition = value(100);
    s.damperPositionKbd = value(102);
    s.damperPositionKbdSign = d.sign[103];
    s.damperPositionVel = value(104);
    s.damperPositionVelSign = d.sign[105];
    s.pickupPosition = value(106);
    s.pickupPositionMod = modulationValue(d, 106);
    s.fxKbd = value(128);
    s.fxKbdSign = d.sign[129];
    s.fxVel = value(130);
    s.fxVelSign = d.sign[131];
    s.sxKbd = value(132);
    s.sxKbdSign = d.sign[133];
    s.sxVel = value(134);
    s.sxVelSign = d.sign[135];
    s.vxKbd = value(136);
    s.vxKbdSign = d.sign[137];
    s.vxVel = value(138);
    s.vxVelSign = d.sign[139];
    s.excitatorOn = d.excitatorOn;
    s.damperOn = d.damperOn;
    s.damperGated = d.damperGated;
    s.terminationOn = d.terminationOn;
    s.excitatorPositionAbs = d.excitatorPositionAbs;
    s.damperPositionAbs = d.damperPositionAbs;
    s.pickupOn = d.pickupOn;
    s.excitatorType = d.excitatorType;
    return s;
}

void process(CModule* record, int n) noexcept
{
    StringMachineData& d = dataOf(record);
    // The settings are rebuilt for every block. Inputs 1 to 4 and output 1 are handed to the model
    // together with n.
    d.model.process(settingsOf(d), inputOrSilence(record, 1), inputOrSilence(record, 2), inputOrSilence(record, 3),
                    inputOrSilence(record, 4), getOutputSamples(record, 1), n);
}

// Nothing happens per tick; all the work is in processBlock.
void tick(CModule*) noexcept {}

void reportExciter(CModule* record) noexcept
{
    if (!record->hostWriter)
        return;
    // After an exciter change, ids 13 to 15 alias other parameters and 1024 reads back the new
    // choice. The host is asked to fetch all four again.
    for (int id : {13, 14, 15, 1024})
        record->hostWriter->writeQueriedValue(record, id);
}

int handleMessage(CModule* record, ParameterMessage* message) noexcept
{
    // A null message is ignored and returns 0.
    if (!message)
        return 0;
    StringMachineData& d = dataOf(record);
    const int id = message->parameterId;
    // Value messages of every id go to the default handler before the range check, and its result
    // is returned. Afterwards an id-8 value refreshes the allpass without modulation.
    if (message->kind == kMessageValue) {
        const int result = d.defaultMessage(record, message);
        if (id == 8)
            setIdleAllpass(d, false);
        if (recomputesOnValue(id))
            d.model.recompute = true;
        return result;
    }
    // The position is truncated for parameters, signs and choices, but switches test the float
    // itself. So 0.5 is position 0, yet it turns a switch on.
    const float v = messagePosition(message);
    const int position = truncateToInt(v);
    // This bound also keeps the byId and sign indexing below in range.
    if (id < 1 || id >= StringMachineData::kIds)
        return 0;
    // The default handler's result is discarded and 0 is returned.
    if (handedToDefault(id)) {
        d.defaultMessage(record, message);
        return 0;
    }
    // Position messages for id 19 are ignored, even though id 19 has a Parameter.
    if (id == 19)
        return 0;
    // Parameters are tested first, so an id with a Parameter never reaches the sign or switch
    // tests.
    if (Parameter* p = d.byId[id]) {
        p->setPosition(position);
        if (recomputesOnPosition(id))
            d.model.recompute = true;
        if (id == 8)
            setIdleAllpass(d, true);
        return 0;
    }
    if (isSignId(id)) {
        // Panel position 1 stores -1 and any other position stores +1.
        d.sign[id] = position == 1 ? -1.0 : 1.0;
        if (id == 32 || id == 35 || id == 38 || id == 66 || id == 68)
            d.model.recompute = true;
        return 0;
    }
    if (bool* on = switchOf(d, id)) {
        *on = v != 0.0f;
        // Of the switches, only the damper and termination switches mark the string for
        // recomputation.
        if (id == 44 || id == 45 || id == 63)
            d.model.recompute = true;
        return 0;
    }
    if (id == 10) {
        d.excitatorType = typeOfChoice(position);
        // Changing the exciter type also clears the model's bow force.
        d.model.bowForce = 0.0;
        reportExciter(record);
        return 0;
    }
    if (id >= 13 && id <= 15) {
        // A copy of the message, with the target id in place of the alias, goes to the default
        // handler. With no target the message is dropped.
        if (const int target = aliasTarget(d, id)) {
            ParameterMessage forwarded = *message;
            forwarded.parameterId = target;
            d.defaultMessage(record, &forwarded);
        }
    }
    return 0;
}

void parameterChanged(CModule* record, int id, int) noexcept
{
    StringMachineData& d = dataOf(record);
    // Only id 8 has a follow-up here: the allpass is refreshed without modulation, and only once
    // byId[8] is set.
    if (id == 8 && d.byId[8])
        setIdleAllpass(d, false);
}

int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    // With no place to write, the call returns 0 at once.
    if (!out)
        return 0;
    StringMachineData& d = dataOf(record);
    // The header is filled before any branch, so the default getter gets a message that is already
    // addressed.
    out->kind = kMessagePosition;
    out->parameterId = id;
    out->moduleId = record->id;
    out->ownsText = 0;
    if (handedToDefault(id)) {
        d.defaultGetValue(record, id, out);
        return 0;
    }
    // value starts from whatever out->value.i already held. An id that no branch matches reports
    // that value, clamped.
    int32_t value = out->value.i;
    // Ids 10 and 1024 both report the panel position of the exciter type, not the type itself.
    if (id == 10 || id == 1024) {
        value = choiceOfType(d.excitatorType);
    } else if (id >= 1 && id < StringMachineData::kIds) {
        // Id 19 skips this branch and falls through the tests below to the last one, where it
        // reads its position all the same.
        if (d.byId[id] && id != 19) {
            value = d.byId[id]->getPosition();
        } else if (isSignId(id)) {
            // Only an exact -1.0 reports 1, so a loaded sign of -0.5 reports 0.
            value = d.sign[id] == -1.0 ? 1 : 0;
        } else if (bool* on = switchOf(d, id)) {
            value = *on ? 1 : 0;
        } else if (id >= 13 && id <= 15) {
            // An alias reports its target's position. With no target, value stays as it was.
            if (const int target = aliasTarget(d, id))
                value = d.byId[target]->getPosition();
        } else if (id == 19) {
            value = d.byId[19]->getPosition();
        }
    }
    // The result is clamped to 0..127, so 200 becomes 127 and -3 becomes 0.
    out->value.i = value < 0 ? 0 : (value > 127 ? 127 : value);
    return 0;
}

// The saved lines, in order: the name and where its value lives.
enum class Source : uint8_t { parameter, sign, choice, switchValue };
// One saved line: the name written and read, where its value lives, and the id that finds it.
struct StateLine {
    const char* name;
    Source source;
    int id; // parameter id, sign id or switch id
};

// The table's order is the save order. load looks lines up by name, so their order in a file does
// not matter. The choice line is named exxcitator_type, and load reads a line named excitator_type
// as the older form.
constexpr StateLine kStateLines[] = {
    {"string_decay_up", Source::parameter, 1},
    {"string_decay_factor", Source::parameter, 2},
    {"string_decay_kbd", Source::parameter, 3},
    {"string_decay_kbd_inv", Source::sign, 4},
    {"exxcitator_type", Source::choice, 10},
    {"excitator_on", Source::switchValue, 11},
    {"fx_kbd", Source::parameter, 128},
    {"fx_kbd_inv", Source::sign, 129},
    {"fx_vel", Source::parameter, 130},
    {"fx_vel_inv", Source::sign, 131},
    {"sx_kbd", Source::parameter, 132},
    {"sx_kbd_inv", Source::sign, 133},
    {"sx_vel", Source::parameter, 134},
    {"sx_vel_inv", Source::sign, 135},
    {"vx_kbd", Source::parameter, 136},
    {"vx_kbd_inv", Source::sign, 137},
    {"vx_vel", Source::parameter, 138},
    {"vx_vel_inv", Source::sign, 139},
    {"hammer_mass", Source::parameter, 16},
    {"hammer_stiffness", Source::parameter, 17},
    {"hammer_damping", Source::parameter, 20},
    {"hammer_velocity", Source::parameter, 18},
    {"bow_force", Source::parameter, 56},
    {"bow_velocity", Source::parameter, 57},
    {"bow_vc", Source::parameter, 58},
    {"damper_mass", Source::parameter, 30},
    {"damper_mass_kbd", Source::parameter, 31},
    {"damper_mass_kbd_inv", Source::sign, 32},
    {"damper_stiffness", Source::parameter, 33},
    {"damper_stiffness_kbd", Source::parameter, 34},
    {"damper_stiffness_kbd_inv", Source::sign, 35},
    {"damper_velocity", Source::parameter, 36},
    {"damper_velocity_kbd", Source::parameter, 37},
    {"damper_velocity_kbd_inv", Source::sign, 38},
    {"damper_damping", Source::parameter, 39},
    {"damper_on", Source::switchValue, 44},
    {"damper_gated", Source::switchValue, 45},
    {"plectrum_velocity", Source::parameter, 48},
    {"plectrum_protrusion", Source::parameter, 49},
    {"plectrum_damping", Source::parameter, 52},
    {"plectrum_stiffness", Source::parameter, 50},
    {"termination_on", Source::switchValue, 63},
    {"finger_mass", Source::parameter, 64},
    {"finger_mass_kbd", Source::parameter, 65},
    {"finger_mass_kbd_inv", Source::sign, 66},
    {"finger_mass_vel", Source::parameter, 67},
    {"finger_mass_vel_inv", Source::sign, 68},
    {"finger_stiffness", Source::parameter, 69},
    {"finger_offset", Source::parameter, 70},
    {"anvil_stiffness", Source::parameter, 80},
    {"anvil_offset", Source::parameter, 81},
    {"excitator_position", Source::parameter, 90},
    {"excitator_position_abs", Source::switchValue, 91},
    {"excitator_position_kbd", Source::parameter, 92},
    {"excitator_position_kbd_inv", Source::sign, 93},
    {"excitator_position_vel", Source::parameter, 94},
    {"excitator_position_vel_inv", Source::sign, 95},
    {"damper_position", Source::parameter, 100},
    {"damper_position_abs", Source::switchValue, 101},
    {"damper_position_kbd", Source::parameter, 102},
    {"damper_position_kbd_inv", Source::sign, 103},
    {"damper_position_vel", Source::parameter, 104},
    {"damper_position_vel_inv", Source::sign, 105},
    {"pickup_position", Source::parameter, 106},
    {"pickup_on", Source::switchValue, 107},
    {"string_cutoff", Source::parameter, 5},
    {"string_cutoff_kbd", Source::parameter, 6},
    {"string_cutoff_kbd_inv", Source::sign, 7},
    {"inharmonicity", Source::parameter, 8},
};
// This check catches a row added or dropped without the count being updated.
static_assert(std::size(kStateLines) == 69);

int save(CModule* record, std::ostream& out, const char* indent)
{
    StringMachineData& d = dataOf(record);
    for (const StateLine& line : kStateLines) {
        // 19 is the length of "excitator_position_". The kbd and vel lines of the exciter
        // position, with their inv signs, get the wider field.
        const bool wide = std::strncmp(line.name, "excitator_position_", 19) == 0 &&
                          (std::strstr(line.name, "_kbd") || std::strstr(line.name, "_vel"));
        std::string field = std::string(" ") + line.name;
        // resize pads with spaces or cuts short. " hammer_mass" (12 characters) is padded to 26,
        // while " excitator_position_vel_inv" (27) needs the width of 33.
        field.resize(wide ? 33 : 26, ' ');
        switch (line.source) {
        case Source::parameter:
            writeStateLine(out, indent, field.c_str(), d.byId[line.id]->getValue());
            break;
        case Source::sign: {
            char text[32];
            // Signs are written through %g, so -1 becomes "-1" and 1 becomes "1". This line
            // bypasses writeStateLine, and a null indent writes nothing in front.
            cSnprintf(text, sizeof text, "%g", d.sign[line.id]);
            out << (indent ? indent : "") << field << text << '\n';
            break;
        }
        case Source::choice:
            // The saved value is the panel position, which load turns back into a type through
            // typeOfChoice.
            writeStateLine(out, indent, field.c_str(), choiceOfType(d.excitatorType));
            break;
        case Source::switchValue:
            // A switch is saved as 1 or 0.
            writeStateLine(out, indent, field.c_str(), static_cast<int32_t>(*switchOf(d, line.id) ? 1 : 0));
            break;
        }
    }
    return 0;
}

// The amounts the older form of the state did not have, at their neutral settings.
void neutraliseOlderState(StringMachineData& d) noexcept
{
    // Each of these amounts has its sign at id + 1, from 31 with 32 up to 104 with 105. Each
    // amount is set to 0 and each sign to +1.
    for (int id : {31, 34, 37, 65, 67, 92, 94, 102, 104}) {
        d.byId[id]->setValue(0.0f);
        d.sign[id + 1] = 1.0;
    }
    d.excitatorPositionAbs = false;
    d.damperPositionAbs = false;
}

int load(CModule* record, std::istream& in)
{
    StringMachineData& d = dataOf(record);
    // The lambda runs once for each name and value pair read from the stream.
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        // A line named excitator_type takes the older choice order and puts the amounts the older
        // form lacked at their neutral settings.
        if (name == "excitator_type") {
            d.excitatorType = typeOfOlderChoice(cAtoi(text.c_str()));
            neutraliseOlderState(d);
            return;
        }
        // The table is searched linearly by name. Names that match no row are ignored.
        for (const StateLine& line : kStateLines) {
            if (name != line.name)
                continue;
            switch (line.source) {
            case Source::parameter:
                d.byId[line.id]->setValue(static_cast<float>(cAtof(text.c_str())));
                break;
            case Source::sign:
                // A sign is stored exactly as read, not forced to ±1.
                d.sign[line.id] = cAtof(text.c_str());
                break;
            case Source::choice:
                d.excitatorType = typeOfChoice(cAtoi(text.c_str()));
                break;
            case Source::switchValue:
                *switchOf(d, line.id) = cAtoi(text.c_str()) != 0;
                break;
            }
            // Only the first row with a matching name is applied.
            return;
        }
    });
    // Once every line is read, the model is reset and flagged for recomputation, its damper and
    // termination are marked inactive and its DC output is cleared. The next block then starts
    // from the loaded settings.
    resetModel(d);
    d.model.recompute = true;
    d.model.damperActive = false;
    d.model.terminationActive = false;
    d.model.dcOut = 0.0;
    // These are the ids reported to the host after a load, including the aliases 13 to 15 and the
    // read-back id 1024.
    static constexpr int kReported[] = {1,  2,  3,  4,  5,   6,   7,   8,   10,  11,  13,  14,  15,  1024, 20,
                                        52, 30, 31, 32, 33,  34,  35,  36,  37,  38,  39,  44,  45,  63,   64,
                                        65, 66, 67, 68, 69,  70,  80,  81,  90,  91,  92,  93,  94,  95,   100,
                                        101, 102, 103, 104, 105, 106, 107, 128, 129, 130, 131, 132, 133, 134, 135,
                                        136, 137, 138, 139};
    if (reportsValues(record))
        for (int id : kReported)
            record->hostWriter->writeQueriedValue(record, id);
    return 0;
}

void setSampleRate(CModule* record, int rate) noexcept
{
    // A rate of zero or less is ignored. The stored rate reaches the model at the next resetModel,
    // through reset or load.
    if (rate > 0)
        dataOf(record).sampleRate = rate;
}

// A reset returns the model to the stored rate and refreshes the allpass.
void reset(CModule* record) noexcept { resetModel(dataOf(record)); }

// The data was placement-constructed, so only its destructor runs here; the storage itself belongs
// to the record.
void destroy(CModule* record) noexcept { dataOf(record).~StringMachineData(); }

void registerParameters(CModule* record, StringMachineData& d)
{
    // In each row exactly one of exp and zero is set, and the loop uses exp when it is present.
    // Then come the range, the default and the display flag passed to init.
    struct Row {
        int id;
        const char* name;
        Parameter_T<ExponentialDriver, ParameterFloatValue>* exp;
        Parameter_T<ExponentialDriver, ParameterFloatZeroValue>* zero;
        float min, max, def;
        int display;
    };
    // For example, id 5 runs from 200 to 200000 with a default of 5000. Many rows pass an empty
    // name.
    const Row rows[] = {
        {1, "string_decay_up", &d.decayUp, nullptr, 0.1f, 100.0f, 1.0f, 0},
        {2, "string_decay_factor", nullptr, &d.decayFactor, 1.0f, 1000.0f, 1.0f, 0},
        {3, "string_decay_kbd", nullptr, &d.decayKbd, 0.1f, 16.0f, 0.1f, 1},
        {5, "string_cutoff", &d.cutoff, nullptr, 200.0f, 200000.0f, 5000.0f, 0},
        {6, "string_cutoff_kbd", nullptr, &d.cutoffKbd, 0.1f, 16.0f, 0.01f, 1},
        {16, "", &d.hammerMass, nullptr, 1e-5f, 0.01f, 1e-4f, 0},
        {17, "", &d.hammerStiffness, nullptr, 1000.0f, 1e11f, 10000.0f, 0},
        {18, "", &d.hammerVelocity, nullptr, 0.01f, 100.0f, 1.0f, 0},
        {19, "", &d.contact19, nullptr, 0.01f, 1e6f, 80.0f, 0},
        {20, "", &d.hammerDamping, nullptr, 0.01f, 1000.0f, 0.1f, 0},
        {30, "damper_mass", &d.damperMass, nullptr, 1e-4f, 0.5f, 0.001f, 0},
        {31, "damper_mass_kbd", nullptr, &d.damperMassKbd, 0.1f, 16.0f, 0.01f, 1},
        {33, "", &d.damperStiffness, nullptr, 10000.0f, 1e12f, 100000.0f, 0},
        {34, "damper_stiffness_kbd", nullptr, &d.damperStiffnessKbd, 0.1f, 16.0f, 0.01f, 1},
        {36, "", &d.damperVelocity, nullptr, 0.01f, 100.0f, 1.0f, 0},
        {37, "damper_velocity_kbd", nullptr, &d.damperVelocityKbd, 0.1f, 16.0f, 0.01f, 1},
        {39, "", &d.damperDamping, nullptr, 0.01f, 1000.0f, 0.1f, 0},
        {42, "", &d.contact42, nullptr, 0.01f, 1e6f, 80.0f, 0},
        {48, "", &d.plectrumVelocity, nullptr, 0.01f, 5.0f, 0.1f, 0},
        {49, "", &d.plectrumProtrusion, nullptr, 1e-4f, 0.01f, 0.001f, 0},
        {50, "", &d.plectrumStiffness, nullptr, 1000.0f, 1e11f, 100000.0f, 0},
        {52, "", &d.plectrumDamping, nullptr, 0.001f, 1000.0f, 0.1f, 0},
        {56, "", &d.bowForce, nullptr, 0.01f, 5.0f, 0.1f, 0},
        {57, "", &d.bowVelocity, nullptr, 0.001f, 10.0f, 0.1f, 0},
        {58, "", &d.bowVc, nullptr, 0.001f, 0.1f, 0.01f, 0},
        {64, "finger_mass", &d.fingerMass, nullptr, 0.01f, 100.0f, 0.1f, 0},
        {65, "finger_mass_kbd", nullptr, &d.fingerMassKbd, 0.1f, 16.0f, 0.01f, 1},
        {67, "finger_mass_vel", nullptr, &d.fingerMassVel, 0.1f, 16.0f, 0.01f, 1},
        {69, "", &d.fingerStiffness, nullptr, 1000.0f, 1e12f, 1e9f, 0},
        {70, "", &d.fingerOffset, nullptr, 1e-5f, 0.01f, 1e-4f, 0},
        {80, "", &d.anvilStiffness, nullptr, 1000.0f, 1e12f, 1e9f, 0},
        {81, "", &d.anvilOffset, nullptr, 1e-4f, 0.01f, 1e-4f, 0},
        {90, "excitator_position", &d.excitatorPosition, nullptr, 0.05f, 0.5f, 0.1429f, 1},
        {92, "excitator_position_kbd", nullptr, &d.excitatorPositionKbd, 0.1f, 16.0f, 0.01f, 1},
        {94, "excitator_position_vel", nullptr, &d.excitatorPositionVel, 0.1f, 16.0f, 0.01f, 1},
        {100, "", &d.damperPosition, nullptr, 0.05f, 0.5f, 0.77f, 1},
        {102, "damper_position_kbd", nullptr, &d.damperPositionKbd, 0.1f, 16.0f, 0.01f, 1},
        {104, "damper_position_vel", nullptr, &d.damperPositionVel, 0.1f, 16.0f, 0.01f, 1},
        {106, "pickup_position", &d.pickupPosition, nullptr, 0.05f, 0.5f, 0.1429f, 1},
        {128, "fx_kbd", nullptr, &d.fxKbd, 0.1f, 16.0f, 0.01f, 1},
        {130, "fx_vel", nullptr, &d.fxVel, 0.1f, 16.0f, 0.01f, 1},
        {132, "sx_kbd", nullptr, &d.sxKbd, 0.1f, 16.0f, 0.01f, 1},
        {134, "sx_vel", nullptr, &d.sxVel, 0.1f, 16.0f, 0.01f, 1},
        {136, "vx_kbd", nullptr, &d.vxKbd, 0.1f, 16.0f, 0.01f, 1},
        {138, "vx_vel", nullptr, &d.vxVel, 0.1f, 16.0f, 0.01f, 1},
    };
    // Every row is initialised and its parameter stored in byId under its id.
    for (const Row& row : rows) {
        if (row.exp) {
            row.exp->init(row.id, row.min, row.max, row.def, row.name, row.display);
            d.byId[row.id] = row.exp;
        } else {
            row.zero->init(row.id, row.min, row.max, row.def, row.name, row.display);
            d.byId[row.id] = row.zero;
        }
    }
    // Inharmonicity has a parameter type of its own, so it is registered outside the table.
    d.inharmonicity.init(8, 0.02f, 20.0f, 0.02f, "inharmonicity", 0);
    d.byId[8] = &d.inharmonicity;
    // These five entries are the only ones modulationValue can find. Any other id reads as zero
    // modulation.
    d.modulationOf[1] = &d.decayUp;
    d.modulationOf[5] = &d.cutoff;
    d.modulationOf[8] = &d.inharmonicity;
    d.modulationOf[90] = &d.excitatorPosition;
    d.modulationOf[106] = &d.pickupPosition;
    // Parameters are added to the module in this order. It includes ids 19 and 42 but no sign ids,
    // since signs have no Parameter.
    for (int id : {1,   2,   3,  128, 130, 132, 134, 136, 138, 16, 17, 18, 19, 20, 48, 49,
                   50,  52,  56, 58,  57,  64,  65,  67,  69,  70, 80, 81, 30, 31, 33, 34,
                   36,  37,  42, 39,  100, 102, 104, 90,  92,  94, 106, 5, 6, 8})
        addModuleParameter(record, d.byId[id], 0);
}

} // namespace

CModule* create_string_machine(const char* line)
{
    double sampleRate = 0.0;
    int unused = 0;
    char name[64] = {};
    // The line must hold a rate, an int that is ignored, and a name of at most 63 characters.
    // "48000 128 str1" gives 48000 and "str1".
    if (!line || cSscanf(line, "%lf %d %63s", &sampleRate, &unused, name) != 3)
        return exciter_record::refuse("string_machine", line, "a construction value is missing");
    // A rate that is NaN, infinite, zero or negative refuses construction.
    if (!(std::isfinite(sampleRate) && sampleRate > 0.0))
        return exciter_record::refuse("string_machine", line, "the sample rate must be positive");
    // If the record cannot be made, the null result is passed on to the caller.
    CModule* record = exciter_record::make("string_machine", line, sizeof(StringMachineData), 4, 3, name);
    if (!record)
        return nullptr;
    // The data is built in place in the record's data block, and destroy later runs its
    // destructor.
    StringMachineData& d = *new (moduleData(record)) StringMachineData();
    d.sampleRate = sampleRate;
    // Every sign starts at +1 before any load.
    for (double& s : d.sign)
        s = 1.0;
    d.model.init(sampleRate);
    // The default handlers are saved before being replaced, so the new handlers can delegate to
    // them. Saving them after the swap would make the handlers call themselves.
    d.defaultMessage = record->handleMessage;
    d.defaultGetValue = record->getParameterValue;
    record->tick = tick;
    record->processBlock = process;
    record->handleMessage = handleMessage;
    record->getParameterValue = panelValue;
    record->saveState = save;
    record->loadState = load;
    record->setSampleRate = setSampleRate;
    record->reset = reset;
    record->parameterChanged = parameterChanged;
    record->destroy = destroy;
    // registerParameters must run before setIdleAllpass, which reads inharmonicity and
    // modulationOf[8].
    registerParameters(record, d);
    setIdleAllpass(d, true);
    return record;
}

} // namespace qel
