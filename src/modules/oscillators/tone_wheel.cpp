// "tone_wheel": the gate strikes the key contact after a random delay and the contact bounces along
// the attack table; on release the contact stays closed a random while and bounces open along the
// release table. Both tables share one position, so a gate that turns mid-table carries on from there.
#include "modules/oscillators/tone_wheel.h"

#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "modules/oscillators/table_phase.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <cmath>
#include <mutex>
#include <new>

namespace qel {

namespace {

// Ids of the panel controls; ids 10..18 are footage buttons, each of which selects a range
// directly.
enum ToneWheelControl {
    kFineTune = 1,
    kRangeId = 2,
    kContactSwitch = 3,
    kWheelShape = 4,
    kPitchMod = 5,
    kNoise = 6,
    kFirstFootage = 10,
    kLastFootage = 18,
};

// Id 12 is a footage button: rangeOf(12) reads ratio index 2, which is 1.0, so the default adds 0
// octaves.
constexpr int kDefaultRangeId = 12;
// The Voice countdown reloads to 200 after each evaluation, so the pitch input is read once every
// 201 samples.
constexpr int kPitchInterval = 200; // samples between pitch evaluations, less one
constexpr float kRootPitch = 8.03133f;
// A ratio enters the pitch as its log2 in octaves: 2.0 adds one octave and 0.5 takes one away.
constexpr float kFootageRatios[9] = {0.5f, 1.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f};

// cutoff sets the smoothing of the finished table, length the number of bouncing steps, and
// offLimit and onLimit cap the random lengths of the open and closed runs.
struct ContactShape {
    float cutoff;
    int length;
    float offLimit;
    float onLimit;
};
constexpr ContactShape kAttackShapes[kContactPairs] = {
    {60, 60, 83, 153}, {500, 314, 113, 113}, {1000, 511, 133, 93}, {1700, 511, 153, 73}};
constexpr ContactShape kReleaseShapes[kContactPairs] = {
    {60, 48, 83, 153}, {200, 164, 113, 113}, {300, 300, 133, 93}, {400, 350, 153, 73}};

ToneWheelTables gTables; // about 80 kB, zero until built
std::once_flag gTablesBuilt;

float log2Of(float v) noexcept { return std::log(v) * 1.442695f; }

// A 15-bit draw scaled onto [1, limit + 1) and truncated; e.g. limit 113 with draw 16384 gives
// 56.5 + 1, truncated to 57.
int countdownFor(Rand15& random, float limit) noexcept
{
    return static_cast<int>(static_cast<float>(random.next()) * (limit / 32768.0f) + 1.0f);
}

// The bouncing part of a contact table; `opening` gives the value of an open contact at step g.
template <class Open>
void bounce(int length, float offLimit, float onLimit, float* table, Rand15& random, Open opening) noexcept
{
    // The contact starts closed; each run lasts its drawn countdown plus one step, and then the
    // state flips and a new countdown is drawn from the other limit.
    bool closed = true;
    int countdown = countdownFor(random, onLimit);
    const float inverseLength = 1.0f / static_cast<float>(length > 0 ? length : 1);
    for (int i = 0; i < length && i < kContactTableSize; ++i) {
        if (closed) {
            // A closed step is 1 less a small random amount.
            table[i] = 1.0f - 1.5258789e-07f * static_cast<float>(random.next());
            if (countdown != 0) {
                --countdown;
            } else {
                closed = false;
                countdown = countdownFor(random, offLimit);
            }
        } else {
            // g = i / length is how far through the bouncing part this step lies; the opening
            // function also gets the raw draw.
            table[i] = opening(static_cast<float>(i) * inverseLength, static_cast<float>(random.next()));
            if (countdown != 0) {
                --countdown;
            } else {
                closed = true;
                countdown = countdownFor(random, onLimit);
            }
        }
    }
}

// A one-pole low-pass run across the whole table from the starting value y; a higher cutoff gives
// a larger k and follows the bounces more closely.
void smooth(float* table, float cutoff, float y) noexcept
{
    const float k = cutoff * 0.00014247574f;
    for (int i = 0; i < kContactTableSize; ++i) {
        y = y + k * (table[i] - y);
        table[i] = y;
    }
}

void buildTables(ToneWheelTables& t) noexcept
{
    // The contact tables draw from a generator of their own, so every run builds the same ones.
    Rand15 random(1);
    for (int p = 0; p < kContactPairs; ++p) {
        const ContactShape& a = kAttackShapes[p];
        buildContactAttack(a.cutoff, a.length, a.offLimit, a.onLimit, t.attack[p], random);
        const ContactShape& r = kReleaseShapes[p];
        buildContactRelease(r.cutoff, r.length, r.offLimit, r.onLimit, t.release[p], random);
    }
    // s2..s5 run at 2..5 times the rate of s1, so the four shapes carry progressively more
    // overtones: wheel 0 and 1 have two terms, wheel 2 four, wheel 3 five.
    for (int k = 0; k < kWaveTableSize; ++k) {
        const float x = static_cast<float>(k);
        const float s1 = std::sin(x * 0.0015339808f);
        const float s2 = std::sin(x * 0.0030679617f);
        const float s3 = std::sin(x * 0.0046019424f);
        const float s4 = std::sin(x * 0.0061359233f);
        const float s5 = std::sin(x * 0.0076699043f);
        t.wheels[0][k] = 0.24998751f * s1 + 0.0024998751f * s2;
        t.wheels[1][k] = 0.24723409f * s1 + 0.037085116f * s2;
        t.wheels[2][k] = 0.22174217f * s1 + 0.08869687f * s2 + 0.059131246f * s3 + 0.044348434f * s4;
        t.wheels[3][k] =
            0.20664607f * s1 + 0.10332303f * s2 + 0.06888202f * s3 + 0.051661517f * s4 + 0.041329216f * s5;
    }
}

// Everything is in octaves: pitchIncrement adds the scaled pitch input to this sum and raises 2 to
// the total.
void updateBasePitch(ToneWheelData& d) noexcept { d.basePitch = d.fineTune + kRootPitch + d.range; }

// The footage ratio of a range id: 1..9 from control 2, 10..18 from the buttons.
float rangeOf(int32_t rangeId) noexcept
{
    // Ids 1..9 map to indices 0..8 and ids 10..18 also map to 0..8, so id 4 and id 13 both read
    // ratio 2.0; callers pass only ids that have passed validRangeId or the 1..9 check.
    const int index = rangeId < kFirstFootage ? rangeId - 1 : rangeId - kFirstFootage;
    return log2Of(kFootageRatios[index]);
}

bool validRangeId(int32_t rangeId) noexcept { return rangeId >= 1 && rangeId <= kLastFootage; }

void selectContacts(ToneWheelData& d) noexcept
{
    // An out-of-range type keeps the tables chosen before, though the stored type holds the new
    // value.
    if (d.contactType >= 0 && d.contactType < kContactPairs) {
        d.attack = gTables.attack[d.contactType];
        d.release = gTables.release[d.contactType];
    }
}

void selectWheel(ToneWheelData& d) noexcept
{
    // As with contacts, an out-of-range shape keeps the wheel chosen before.
    if (d.wheelShape >= 0 && d.wheelShape < kToneWheelShapes)
        d.wheel = gTables.wheels[d.wheelShape];
}

// Position 64 is the centre and gives 0; the distance from it is raised to the power 1.3 and
// divided by 12, with the sign given by the side of the centre.
float fineTuneOf(float x) noexcept
{
    const double distance = std::fabs(static_cast<double>(x) - 64.0);
    const double fine = std::pow(0.036375 * distance, 1.3) / 12.0;
    return static_cast<float>(x < 64.0f ? -fine : fine);
}

// Maps a fine tune back to a panel position, with 0.7692 undoing the 1.3 of fineTuneOf; a fine
// tune of 0 gives u = 0, so 64.4 truncates to 64, the centre.
int finePosition(float fine) noexcept
{
    const float u = fine >= 0.0f ? 64.0f * std::pow(12.0f * fine, 0.7692f) : -64.0f * std::pow(-12.0f * fine, 0.7692f);
    return truncateToInt(static_cast<double>(u) * 0.429553264604811 + 64.4);
}

// A per-block view of the record: pitch is this block's input 2, and countdown starts at 0, so the
// first sample of every block re-reads the pitch.
struct Voice {
    ToneWheelData& d;
    const float* pitch;
    float increment;
    int countdown = 0;

    float pitchIncrement(float octaves) const noexcept
    {
        // Table entries per sample: the frequency 2^(octaves * scale + basePitch) times 4096 /
        // rate; e.g. 441 Hz at 44100 Hz advances 40.96 entries per sample.
        return fastPow2(octaves * d.pitchModScale + d.basePitch) * 4096.0f / d.sampleRate;
    }

    // Advances the wheel and answers its value.
    float advance(int i) noexcept
    {
        if (countdown == 0) {
            increment = pitchIncrement(pitch[i]);
            countdown = kPitchInterval;
        } else {
            --countdown;
        }
        // The phase lives in the record, so the wheel continues across blocks and through silent
        // samples.
        d.phase = wrapTablePhase(d.phase + increment);
        return d.wheel[tableIndex(d.phase)];
    }
};

// Gate on: Idle draws a strike delay and enters Contact; Contact stays silent through the delay,
// then plays the attack table and moves to Held. Gate off: Held draws a release delay and
// re-enters Contact at position 0; Contact plays the full wheel through that delay, then the
// release table, then returns to Idle.
float toneWheelStep(Voice& v, int i, bool gateOn) noexcept
{
    ToneWheelData& d = v.d;
    if (gateOn) {
        switch (d.state) {
        case kToneWheelIdle:
            v.advance(i);
            // The draw times 1/32 gives a delay of 0..1023 samples; the wheel is still advanced so
            // its phase keeps running while silent.
            d.strikeDelay = static_cast<int32_t>(static_cast<float>(d.random.next()) * 0.03125f);
            d.contactPosition = 0;
            d.state = kToneWheelContact;
            return 0.0f;
        case kToneWheelContact: {
            const float wheel = v.advance(i);
            if (d.strikeDelay != 0) {
                --d.strikeDelay;
                return 0.0f;
            }
            if (d.contactPosition < kContactTableSize)
                return wheel * d.attack[d.contactPosition++];
            d.state = kToneWheelHeld;
            return wheel;
        }
        // Held: the bare wheel, with no contact table.
        default:
            return v.advance(i);
        }
    }
    switch (d.state) {
    case kToneWheelHeld: {
        const int r = d.random.next();
        const float wheel = v.advance(i);
        d.releaseDelay = static_cast<int32_t>(static_cast<float>(r) * 0.03125f);
        d.contactPosition = 0;
        d.state = kToneWheelContact;
        return wheel;
    }
    case kToneWheelContact:
        if (d.releaseDelay != 0) {
            const float wheel = v.advance(i);
            --d.releaseDelay;
            return wheel;
        }
        // Ends the note silently once the release table is used up, or when the gate dropped while
        // the strike delay was still counting, so that no release is played for a key that never
        // struck.
        if (d.contactPosition >= kContactTableSize || d.strikeDelay != 0) {
            d.releaseDelay = 0;
            d.state = kToneWheelIdle;
            return 0.0f;
        } else {
            const float wheel = v.advance(i);
            d.strikeDelay = 0;
            return wheel * d.release[d.contactPosition++];
        }
    // Idle with the gate off outputs 0 without advancing, so the wheel's phase holds until the
    // next strike.
    default:
        return 0.0f;
    }
}

void toneWheelBlock(CModule* record, int n)
{
    ToneWheelData& d = *toneWheelData(record);
    const float* gate = getInputSamples(record, 1);
    const float* pitch = getInputSamples(record, 2);
    float* out = getOutputSamples(record, 1);
    // Without the gate, the pitch or the output buffer, the block writes nothing and the state
    // does not move.
    if (!gate || !pitch || !out)
        return;
    Voice voice{d, pitch, 0.0f};
    // Seeded from pitch[0] to give the member a value; advance recomputes it on the first sample
    // anyway.
    voice.increment = voice.pitchIncrement(pitch[0]);
    for (int i = 0; i < n; ++i)
        out[i] = toneWheelStep(voice, i, gateHigh(gate[i]));
}

int toneWheelHandleMessage(CModule* record, ParameterMessage* message)
{
    ToneWheelData& d = *toneWheelData(record);
    const float x = messagePosition(message);
    const int id = message->parameterId;
    switch (id) {
    case kFineTune:
        d.fineTune = fineTuneOf(x);
        updateBasePitch(d);
        break;
    case kRangeId: {
        // Control 2 accepts only 1..9; any other position is ignored and leaves the range as it
        // was.
        const int32_t rangeId = truncateToInt(static_cast<double>(x));
        if (rangeId < 1 || rangeId > 9)
            break;
        d.rangeId = rangeId;
        d.range = rangeOf(rangeId);
        updateBasePitch(d);
        break;
    }
    case kContactSwitch:
        // The raw value is stored even when selectContacts rejects it.
        d.contactType = truncateToInt(static_cast<double>(x));
        selectContacts(d);
        break;
    case kWheelShape:
        d.wheelShape = truncateToInt(static_cast<double>(x));
        selectWheel(d);
        break;
    case kPitchMod:
        d.pitchModScale = x;
        break;
    case kNoise:
        d.noise = x;
        break;
    default:
        if (id < kFirstFootage || id > kLastFootage)
            break;
        // The new button's lamp is the panel's to light; the module only puts out the old one.
        if (reportsValues(record)) {
            // Pressing the lit button again writes 1 back to it, so it stays lit; otherwise the
            // previous button's lamp is written 0.
            if (d.rangeId == id)
                record->hostWriter->writeInt(record, id, 1);
            else
                record->hostWriter->writeInt(record, d.rangeId, 0);
        }
        d.rangeId = id;
        d.range = rangeOf(id);
        updateBasePitch(d);
        break;
    }
    return 0;
}

// Pitch mod and noise answer a fixed 1; an id outside the known controls and buttons returns 1
// without answering, and a footage button answers 1 only for the current range.
int toneWheelGetPanelValue(CModule* record, int parameterId, ParameterMessage* out)
{
    const ToneWheelData& d = *toneWheelData(record);
    int32_t value = 0;
    switch (parameterId) {
    case kFineTune:
        value = finePosition(d.fineTune);
        break;
    case kRangeId:
        value = d.rangeId;
        break;
    case kContactSwitch:
        value = d.contactType;
        break;
    case kWheelShape:
        value = d.wheelShape;
        break;
    case kPitchMod:
    case kNoise:
        value = 1;
        break;
    default:
        if (parameterId < kFirstFootage || parameterId > kLastFootage)
            return 1;
        value = parameterId == d.rangeId ? 1 : 0;
        break;
    }
    answerPosition(record, parameterId, value, out);
    return 0;
}

int toneWheelSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    const ToneWheelData& d = *toneWheelData(record);
    writeStateLine(out, indent, " fine_tune       ", d.fineTune);
    writeStateLine(out, indent, " range_id        ", d.rangeId);
    writeStateLine(out, indent, " switch          ", d.contactType);
    writeStateLine(out, indent, " sin_quality     ", d.wheelShape);
    writeStateLine(out, indent, " noise           ", d.noise);
    writeStateLine(out, indent, " pitch_mod       ", d.pitchModScale);
    return 0;
}

int toneWheelLoadValues(CModule* record, std::istream& in)
{
    ToneWheelData& d = *toneWheelData(record);
    // Names not listed here are skipped, and any value not present in the block keeps what the
    // record held.
    readStatePairs(in, [&](const std::string& name, const std::string& value) {
        if (name == "fine_tune")
            d.fineTune = static_cast<float>(cAtof(value.c_str()));
        else if (name == "noise")
            d.noise = static_cast<float>(cAtof(value.c_str()));
        else if (name == "pitch_mod")
            d.pitchModScale = static_cast<float>(cAtof(value.c_str()));
        else if (name == "range_id")
            d.rangeId = cAtoi(value.c_str());
        else if (name == "switch")
            d.contactType = cAtoi(value.c_str());
        else if (name == "sin_quality")
            d.wheelShape = cAtoi(value.c_str());
    });
    // An invalid saved range falls back to id 12, so rangeOf only ever indexes within the nine
    // ratios.
    if (!validRangeId(d.rangeId))
        d.rangeId = kDefaultRangeId;
    d.range = rangeOf(d.rangeId);
    updateBasePitch(d);
    selectContacts(d);
    selectWheel(d);
    // Reports the restored values to the panel in this order: fine tune, range, the nine buttons,
    // contact switch, wheel shape, noise, pitch mod.
    reportPanelValues(record, {1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 3, 4, 6, 5});
    return 0;
}

void toneWheelSetSampleRate(CModule* record, int rate) { toneWheelData(record)->sampleRate = static_cast<float>(rate); }

} // namespace

void buildContactAttack(float cutoff, int length, float offLimit, float onLimit, float* table, Rand15& random) noexcept
{
    // An open step during the attack is g + (1 - g) * r / 32768, between g and 1, so the dips get
    // shallower as the bounce proceeds; e.g. g = 0.5 with r = 16384 gives 0.75.
    bounce(length, offLimit, onLimit, table, random, [](float g, float r) { return (1.0f / 32768 - g / 32768) * r + g; });
    // After the bounces the contact stays closed at 1; smoothing from 0 makes the table rise from
    // silence.
    for (int i = length < 0 ? 0 : length; i < kContactTableSize; ++i)
        table[i] = 1.0f;
    smooth(table, cutoff, 0.0f);
}

void buildContactRelease(float cutoff, int length, float offLimit, float onLimit, float* table, Rand15& random) noexcept
{
    // An open step during the release is (1 - g) + g * r / 32768, between 1 - g and 1, so the dips
    // deepen as the contact opens; e.g. g = 0.5 with r = 16384 gives 0.75.
    bounce(length, offLimit, onLimit, table, random, [](float g, float r) { return (1.0f - g) + g * r / 32768; });
    // After the bounces the contact stays open at 0; smoothing from 1 makes the table fall from
    // full level.
    for (int i = length < 0 ? 0 : length; i < kContactTableSize; ++i)
        table[i] = 0.0f;
    smooth(table, cutoff, 1.0f);
}

const ToneWheelTables& toneWheelTables() noexcept
{
    std::call_once(gTablesBuilt, [] { buildTables(gTables); });
    return gTables;
}

CModule* create_tone_wheel(const char* line)
{
    // Builds the shared tables before any record exists, so that the pointers taken by selectWheel
    // and selectContacts refer to filled tables.
    toneWheelTables();
    ControlModuleLine values;
    if (!readControlModuleLine("tone_wheel", line, false, values))
        return nullptr;
    // Two inputs (gate, pitch) and one output.
    CModule* record = makeControlModuleRecord("tone_wheel", sizeof(ToneWheelData), 2, 1, values.instanceName);
    if (!record)
        return nullptr;
    ToneWheelData* d = new (moduleData(record)) ToneWheelData();
    d->sampleRate = values.sampleRate;
    d->range = 0.0f;
    // Picks the wheel and contact tables for the default shape and type in ToneWheelData.
    selectWheel(*d);
    selectContacts(*d);
    record->processBlock = toneWheelBlock;
    record->handleMessage = toneWheelHandleMessage;
    record->getParameterValue = toneWheelGetPanelValue;
    record->saveState = toneWheelSaveValues;
    record->loadState = toneWheelLoadValues;
    record->setSampleRate = toneWheelSetSampleRate;
    return record;
}

} // namespace qel
