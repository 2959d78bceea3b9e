// "itpolyvkey": the in-tune keyboard's allocator analysis, panel values, state text and block processing.
#include "voices/itpolyvkey.h"

#include "modular/module_state.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

namespace qel {

namespace {

// Deviations of the just intervals from equal temperament, in cents.
constexpr float kWholeTone = 3.91f;
constexpr float kMajorThird = -13.69f;
constexpr float kFourth = -1.955f;
constexpr float kFifth = 1.955f;
constexpr float kMinorSixth = 13.69f;

// The cost picks a reference partner in computeTuning; the cents give the just deviation applied
// to the upper note.
struct Interval {
    int cost;
    float cents;
};

// Indexed by the distance in semitones, 0..48.
constexpr Interval kIntervals[ITVoiceAllocator::kLongestInterval + 1] = {
    {0, 0.0f},           {100000, 0.0f},      {38, kWholeTone},     {100000, 0.0f},      {28, kMajorThird},
    {24, kFourth},       {100000, 0.0f},      {19, kFifth},         {36, kMinorSixth},   {100000, 0.0f},
    {100000, 0.0f},      {100000, 0.0f},      {12, 0.0f},           {100000, 0.0f},      {38, kWholeTone},
    {100000, 0.0f},      {28, kMajorThird},   {36, kFourth},        {100000, 0.0f},      {31, kFifth},
    {48, kMinorSixth},   {100000, 0.0f},      {100000, 0.0f},       {100000, 0.0f},      {24, 0.0f},
    {100000, 0.0f},      {38, kWholeTone},    {100000, 0.0f},       {28, kMajorThird},   {48, kFourth},
    {100000, 0.0f},      {31, kFifth},        {100002, kMinorSixth}, {100003, 0.0f},     {100004, 0.0f},
    {100005, 0.0f},      {36, 0.0f},          {100006, 0.0f},       {100007, kWholeTone}, {100008, 0.0f},
    {100009, kMajorThird}, {100010, kFourth}, {100011, 0.0f},       {100012, kFifth},    {100013, kMinorSixth},
    {100014, 0.0f},      {100015, 0.0f},      {100016, 0.0f},       {48, 0.0f},
};

// Exponential panel values: their minimum and range in decibels over positions 0..120.
struct Exponential {
    float minimum;
    float range;
};
constexpr Exponential kTuningTime{0.0f, 73.9794f};
constexpr Exponential kTuningError{-20.0f, 66.0206f};
constexpr Exponential kVibratoDepth{-73.6248f, 73.6248f};
constexpr Exponential kVibratoSpeed{0.0f, 26.020601f};
constexpr Exponential kVibratoError{-60.0f, 60.0f};
constexpr Exponential kVibratoDelay{0.0f, 73.9794f};

// Maps positions 0..120 through decibels. For kTuningTime, position 0 gives 1 and position 120
// gives 10^(73.9794/20), which is about 5000.
float fromPosition(Exponential e, float p) noexcept
{
    return std::pow(10.0f, (p / 120.0f * e.range + e.minimum) / 20.0f);
}

int toPosition(Exponential e, float value) noexcept
{
    // A loaded value of 0 or below has no position on the exponential scale.
    if (!(value > 0.0f))
        return 0;
    // The reverse scales by 127 over the range, so 5000 on kTuningTime gives 127.5 before
    // conversion.
    return saturatingInt((20.0f * std::log10(value) - e.minimum) * 127.0f / e.range + 0.5f);
}

// Per-note random spread: 1 + spread x a value in -1..1.
float spreadFactor(float spread, int random) noexcept
{
    // A draw of 0 gives 1 - spread, and 32767 gives 1 + spread.
    return 1.0f + spread * (2.0f * static_cast<float>(random) / 32767.0f - 1.0f);
}

// These are the ids handled by message and answered by getValue; loadedPanelIds reports exactly
// this list.
constexpr int kReportedIds[] = {10, 11, 12, 13, 20, 21, 30, 31, 32, 33, 34, 40};

} // namespace

// ---- The allocator and its analysis ----

int ITVoiceAllocator::intervalCost(int distance) noexcept
{
    // Distances outside 0..48 get the int maximum as their cost.
    return distance >= 0 && distance <= kLongestInterval ? kIntervals[distance].cost : 0x7FFFFFFF;
}

float ITVoiceAllocator::intervalOffset(int distance) noexcept
{
    // Cents are converted to octaves, the pitch unit used here: a fifth adds 1.955 / 1200.
    return distance >= 0 && distance <= kLongestInterval ? kIntervals[distance].cents / 1200.0f : 0.0f;
}

// The table holds at least one record even for zero voices, while tableCount_ keeps the real
// count.
ITVoiceAllocator::ITVoiceAllocator(int voiceCount, int capacity)
    : t_VoiceAllocator<OptimalVoiceAgeManager>(voiceCount, capacity), tableCount_(voiceCount),
      table_(std::make_unique<ITTuningRecord[]>(static_cast<std::size_t>(std::max(voiceCount, 1))))
{
}

int ITVoiceAllocator::noteOn(int note)
{
    const int voice = t_VoiceAllocator<OptimalVoiceAgeManager>::noteOn(note);
    // Records are updated only for a voice inside the table; a negative result leaves the table
    // alone.
    if (voice >= 0 && voice < tableCount_) {
        table_[voice].active = 1;
        table_[voice].note = note;
    }
    return voice;
}

int ITVoiceAllocator::noteOff(int note)
{
    const int voice = t_VoiceAllocator<OptimalVoiceAgeManager>::noteOff(note);
    if (voice >= 0 && voice < tableCount_)
        table_[voice].active = 0;
    return voice;
}

void ITVoiceAllocator::allNotesOff()
{
    t_VoiceAllocator<OptimalVoiceAgeManager>::allNotesOff();
}

// A linked record takes its reference's resolved offset plus or minus the interval's deviation.
// The higher note gets plus, so a note 67 linked to a root 60 at offset 0 becomes +1.955 / 1200.
float ITVoiceAllocator::resolve(ITTuningRecord& r, int depth) noexcept
{
    // Links never form a cycle; the depth bound only guards against a table changed meanwhile.
    if (!r.linked || r.root || !r.reference || depth > tableCount_)
        return r.offset;
    const ITTuningRecord& reference = *r.reference;
    const float base = resolve(*r.reference, depth + 1);
    const int distance = std::abs(r.note - reference.note);
    const float o = intervalOffset(distance);
    r.offset = base + (r.note >= reference.note ? o : -o);
    return r.offset;
}

// This clears all links, then links each active voice to the partner with the lowest score, breaks
// cycles by making a voice a root, and finally resolves offsets from the roots. For voices 0, 1
// and 2 on notes 60, 64 and 67: 60 links to 67 (score 60+19), 64 links to 60 (60+28), and 67 would
// link back to 60, so it becomes root. The result is 60 at -1.955 cents and 64 at -15.645 cents.
void ITVoiceAllocator::computeTuning(float* offsets) noexcept
{
    for (int v = 0; v < tableCount_; ++v) {
        table_[v].offset = 0.0f;
        table_[v].linked = 0;
        table_[v].root = 0;
        table_[v].reference = nullptr;
    }
    for (int v = 0; v < tableCount_; ++v) {
        ITTuningRecord& r = table_[v];
        if (!r.active)
            continue;
        ITTuningRecord* best = nullptr;
        long bestScore = 0;
        for (int w = 0; w < tableCount_; ++w) {
            const ITTuningRecord& q = table_[w];
            if (w == v || !q.active)
                continue;
            const int distance = std::abs(r.note - q.note);
            if (distance > kLongestInterval)
                continue;
            // The lower note of the pair is added to the cost, so among equal intervals a lower
            // partner wins; ties keep the earliest voice.
            const long score = static_cast<long>(std::min(r.note, q.note)) + intervalCost(distance);
            if (!best || score < bestScore) {
                best = &table_[w];
                bestScore = score;
            }
        }
        // With no active partner within 48 semitones, the voice becomes a root at offset 0.
        if (!best) {
            r.root = 1;
            continue;
        }
        bool cycle = false;
        // The walk follows the chosen partner's links; reaching this record means linking would
        // close a loop.
        if (best->linked) {
            const ITTuningRecord* chain = best->reference;
            for (int steps = 0; chain && steps <= tableCount_; ++steps) {
                if (chain == &r) {
                    cycle = true;
                    break;
                }
                chain = chain->linked ? chain->reference : nullptr;
            }
        }
        if (cycle) {
            r.root = 1;
        } else {
            r.linked = 1;
            r.reference = best;
        }
    }
    // Roots are skipped and keep their cleared offset of 0.
    for (int v = 0; v < tableCount_; ++v)
        if (table_[v].active && !table_[v].root)
            resolve(table_[v], 0);

    float shift = 0.0f;
    // lowestVoice is written only here. With no active voice, voice 0 stays chosen and no shift is
    // applied.
    if (lowestTempered) {
        int lowest = 0;
        for (int v = 1; v < tableCount_; ++v)
            if (table_[v].active && (!table_[lowest].active || table_[v].note < table_[lowest].note))
                lowest = v;
        lowestVoice = lowest;
        // The whole chord is shifted so the lowest note lands at its tempered pitch.
        if (tableCount_ > 0 && table_[lowest].active && table_[lowest].offset != 0.0f)
            shift = -table_[lowest].offset;
    }
    // Inactive voices also receive a value: the shift on its own.
    for (int v = 0; v < tableCount_; ++v)
        offsets[v] = table_[v].offset + shift;
}

// ---- The record ----

CModule* create_itpolyvkey(const char* line) noexcept
{
    // Without a reset callback: the record keeps the default, which does nothing.
    PolyKeyboardLine values;
    // A line rejected by readPolyKeyboardLine yields no module.
    if (!readPolyKeyboardLine("itpolyvkey", line, t_itpolyvkey::kMaxVoices, values))
        return nullptr;
    // Each voice has three outputs, the gate, pitch and velocity read by writeMarked as ports
    // 3v+1, 3v+2 and 3v+3.
    return makeKeyboardRecord<t_itpolyvkey>("itpolyvkey", values.name, 3 * values.voices, values.rate, values.bendRange,
                                            values.channel, values.voices);
}

std::span<const int> t_itpolyvkey::loadedPanelIds() const noexcept { return kReportedIds; }

// storeOffsets_ gives each of the kStoreSize entries its own slice of voiceCount floats, which
// storeSnapshot hands out by entry index.
t_itpolyvkey::t_itpolyvkey(CModule* record, float sampleRate, float bendRange, int lineChannel, int voices)
    : pitchWheelRange(bendRange), record_(record), sampleRate_(sampleRate), voiceCount_(voices),
      allocator_(std::make_unique<ITVoiceAllocator>(voices, voices)),
      store_(std::make_unique<Entry[]>(kStoreSize)),
      storeOffsets_(std::make_unique<float[]>(static_cast<std::size_t>(kStoreSize) * static_cast<std::size_t>(voices)))
{
    midi.configure(lineChannel);
}

int t_itpolyvkey::glideLength() const noexcept
{
    // Loaded times are unclamped; a negative one glides at once.
    const double samples = static_cast<double>(tuningTime) * 0.001 * static_cast<double>(sampleRate_);
    // A tuning time of 10 ms at 48000 gives 480 samples.
    return samples > 0.0 ? saturatingInt(samples) : 0;
}

void t_itpolyvkey::unsettleAll() noexcept
{
    // A cleared settled flag makes writeSteady rewrite the voice's whole block next time.
    for (int v = 0; v < voiceCount_; ++v)
        voices_[v].settled = 0;
}

int t_itpolyvkey::message(const ParameterMessage& message) noexcept
{
    const float p = keyboardMessagePosition(message);
    switch (message.parameterId) {
    case 10:
        // By the reciprocal: position 9 then answers 8, as the panel always did.
        tuningDepth = p * (1.0f / 127.0f);
        // The flag makes the next processBlock store a snapshot at its start.
        tuningChanged = true;
        break;
    case 11:
        tuningTime = fromPosition(kTuningTime, p);
        break;
    case 12:
        tuningError = fromPosition(kTuningError, p);
        break;
    case 13:
        // Only this switch treats a negative position as off; the others test for non-zero.
        tuningOn = p > 0.0f;
        tuningChanged = true;
        break;
    case 20:
        allocator_->lowestTempered = p != 0.0f;
        break;
    case 21:
        lowestMuted = p != 0.0f;
        unsettleAll(); // a held voice's gate shows the switch at once
        break;
    case 30:
        vibratoOn = p != 0.0f;
        unsettleAll();
        break;
    case 31:
        vibratoDepth = fromPosition(kVibratoDepth, p);
        break;
    case 32:
        vibratoSpeed = fromPosition(kVibratoSpeed, p);
        break;
    case 33:
        vibratoError = fromPosition(kVibratoError, p);
        break;
    case 34:
        vibratoDelay = fromPosition(kVibratoDelay, p);
        break;
    case 40:
        // Position 64 gives an exponent of 1, which is a linear velocity curve.
        velocityCurve = p / 64.0f;
        break;
    default:
        break;
    }
    return 0;
}

// Unknown ids return 1 and leave out untouched; known ids fill a position and return 0.
int t_itpolyvkey::getValue(int id, ParameterMessage* out) const noexcept
{
    int position;
    switch (id) {
    case 10:
        position = saturatingInt(tuningDepth * 127.0f);
        break;
    case 11:
        position = toPosition(kTuningTime, tuningTime);
        break;
    case 12:
        position = toPosition(kTuningError, tuningError);
        break;
    case 13:
        position = tuningOn ? 1 : 0;
        break;
    case 20:
        position = allocator_->lowestTempered ? 1 : 0;
        break;
    case 21:
        position = lowestMuted ? 1 : 0;
        break;
    case 30:
        position = vibratoOn ? 1 : 0;
        break;
    case 31:
        position = toPosition(kVibratoDepth, vibratoDepth);
        break;
    case 32:
        position = toPosition(kVibratoSpeed, vibratoSpeed);
        break;
    case 33:
        position = toPosition(kVibratoError, vibratoError);
        break;
    case 34:
        position = toPosition(kVibratoDelay, vibratoDelay);
        break;
    case 40:
        // Adds 0.5 before conversion, so a curve of 1.0 reports 64.
        position = saturatingInt(velocityCurve * 64.0f + 0.5f);
        break;
    default:
        return 1;
    }
    out->kind = kMessagePosition;
    out->parameterId = id;
    out->value.i = position;
    return 0;
}

void t_itpolyvkey::save(std::ostream& out, const char* indent) const
{
    // The padded names still load, because load reads names and values as whitespace-separated
    // words.
    writeKeyboardLine(out, indent, " lowest_tempered   ", allocator_->lowestTempered ? 1 : 0);
    writeKeyboardLine(out, indent, " lowest_muted      ", lowestMuted ? 1 : 0);
    writeKeyboardLine(out, indent, " tuning_depth      ", tuningDepth);
    writeKeyboardLine(out, indent, " tuning_time       ", tuningTime);
    writeKeyboardLine(out, indent, " tuning_error      ", tuningError);
    writeKeyboardLine(out, indent, " tuning_on_off     ", tuningOn ? 1 : 0);
    writeKeyboardLine(out, indent, " vibrato_on_off    ", vibratoOn ? 1 : 0);
    writeKeyboardLine(out, indent, " vibrato_depth     ", vibratoDepth);
    writeKeyboardLine(out, indent, " vibrato_speed     ", vibratoSpeed);
    writeKeyboardLine(out, indent, " vibrato_error     ", vibratoError);
    writeKeyboardLine(out, indent, " vibrato_delay     ", vibratoDelay);
    writeKeyboardLine(out, indent, " velocity_curve    ", velocityCurve);
}

void t_itpolyvkey::load(std::istream& in)
{
    // Each item is a name followed by one word. Reading stops at the end of the block or when a
    // read fails, and unknown names are ignored.
    while (!isEndOfBlock(in)) {
        std::string name, word;
        if (!(in >> name >> word))
            break;
        const std::string value = word.substr(0, 127);
        // The same word is read both as an integer for the switches and as a float for the values.
        const bool on = cAtoi(value.c_str()) != 0;
        const float x = static_cast<float>(cAtof(value.c_str()));
        if (name == "lowest_tempered") {
            allocator_->lowestTempered = on;
        } else if (name == "lowest_muted") {
            lowestMuted = on;
        } else if (name == "tuning_depth") {
            tuningDepth = x;
            tuningChanged = true;
        } else if (name == "tuning_time") {
            tuningTime = x;
        } else if (name == "tuning_error") {
            tuningError = x;
        } else if (name == "tuning_on_off") {
            tuningOn = on;
            tuningChanged = true;
        } else if (name == "vibrato_on_off") {
            vibratoOn = on;
        } else if (name == "vibrato_depth") {
            vibratoDepth = x;
        } else if (name == "vibrato_speed") {
            vibratoSpeed = x;
        } else if (name == "vibrato_error") {
            vibratoError = x;
        } else if (name == "vibrato_delay") {
            vibratoDelay = x;
        } else if (name == "velocity_curve") {
            velocityCurve = x;
        }
    }
    // Unsettling makes the loaded values appear in the next block's outputs.
    unsettleAll();
}

// ---- Block processing ----

float* t_itpolyvkey::output(int port) noexcept
{
    float* samples = getOutputSamples(record_, port);
    return samples ? samples : discard_;
}

void t_itpolyvkey::markTunedVoices() noexcept
{
    // After a snapshot every active voice is redrawn through writeMarked, since its tuning target
    // may have moved.
    for (int v = 0; v < voiceCount_; ++v)
        if (allocator_->record(v).active)
            marks_[v] = 1;
}

void t_itpolyvkey::storeSnapshot(uint32_t time, bool analyse) noexcept
{
    // The caller keeps storeCount_ below kStoreSize. With analyse false the snapshot holds zeros,
    // which returns voices to tempered pitch.
    Entry& e = store_[storeCount_];
    e.kind = kSnapshotEntry;
    e.time = time;
    e.voice = -1;
    e.note = 0;
    e.velocity = 0;
    e.offsets = storeOffsets_.get() + static_cast<std::size_t>(storeCount_) * static_cast<std::size_t>(voiceCount_);
    if (analyse)
        allocator_->computeTuning(e.offsets);
    else
        std::fill(e.offsets, e.offsets + voiceCount_, 0.0f);
    ++storeCount_;
    markTunedVoices();
}

float t_itpolyvkey::vibratoStep(t_itpolyvkey_voice& voice) noexcept
{
    // A negative per-note speed runs the cycle backwards; floor keeps the phase in 0..1 either way.
    float phase = voice.vibratoPhase + voice.vibratoSpeedFactor * vibratoSpeed / sampleRate_;
    phase -= std::floor(phase);
    // Catches an infinite or NaN increment, which floor cannot bring into 0..1.
    if (!std::isfinite(phase) || phase < 0.0f || phase >= 1.0f)
        phase = 0.0f;
    voice.vibratoPhase = phase;
    return voice.vibratoDepthFactor * vibratoDepth * itVibratoCurve(phase);
}

namespace {

void advanceGlide(t_itpolyvkey_voice& voice) noexcept
{
    // The last step lands exactly on the target, so float drift does not accumulate. For example,
    // a 4-step glide from 0 to 1 adds 0.25 three times and then sets 1.
    if (voice.retuneRemaining == 1) {
        voice.pitch = voice.retuneTarget;
        voice.retuneRemaining = 0;
    } else if (voice.retuneRemaining > 1) {
        voice.pitch += voice.retuneStep;
        --voice.retuneRemaining;
    }
}

void startGlide(t_itpolyvkey_voice& voice, float target) noexcept
{
    // A retune during a glide restarts from the current pitch; a length of 0 jumps at once.
    if (voice.pitch != target) {
        voice.retuneTarget = target;
        voice.retuneRemaining = voice.retuneLength;
        if (voice.retuneLength > 0) {
            voice.retuneStep = (target - voice.pitch) / static_cast<float>(voice.retuneLength);
        } else {
            voice.pitch = target;
            voice.retuneRemaining = 0;
        }
    } else {
        voice.retuneRemaining = 0;
        voice.retuneTarget = target;
    }
}

} // namespace

void t_itpolyvkey::writeMarked(int v, int n) noexcept
{
    t_itpolyvkey_voice& voice = voices_[v];
    float* gate = output(3 * v + 1);
    float* pitch = output(3 * v + 2);
    float* velocity = output(3 * v + 3);
    int noteOnMarker = -1;
    int r = 0;
    // Store entries are replayed in order against absolute time, so each entry at or before sample
    // j takes effect before that sample is written.
    for (int j = 0; j < n; ++j) {
        const uint32_t now = midi.timeBase + static_cast<uint32_t>(j);
        for (; r < storeCount_ && store_[r].time <= now; ++r) {
            const Entry& e = store_[r];
            if (e.kind == kNoteEntry) {
                if (e.voice != v)
                    continue;
                if (e.velocity > 0) {
                    // The pitch starts tempered; the snapshot that follows adds the offset. The
                    // velocity is (v/128)^curve, so 64 with curve 1 gives 0.5.
                    voice.pitch = voice.retuneTarget = static_cast<float>(e.note - 60) / 12.0f;
                    voice.retuneRemaining = 0;
                    voice.retuneLength = glideLength();
                    voice.velocity = std::pow(static_cast<float>(e.velocity) / 128.0f, velocityCurve);
                    voice.note = e.note;
                    // Three draws are taken in a fixed order for each note, so a seeded run
                    // repeats.
                    const int r1 = random_.next();
                    const int r2 = random_.next();
                    const int r3 = random_.next();
                    voice.vibratoSpeedFactor = spreadFactor(vibratoError, r1);
                    voice.vibratoDepthFactor = spreadFactor(vibratoError, r2);
                    // The delay in ms is truncated, then converted: 100 ms at 48000 gives 4800
                    // samples.
                    const float delayMs = std::trunc(vibratoDelay * spreadFactor(vibratoError, r3));
                    voice.vibratoDelayRemaining =
                        saturatingInt(static_cast<double>(sampleRate_ * 0.001f * delayMs));
                    voice.gapRemaining = kKeyboardGateGap;
                    voice.vibratoPhase = 0.0f;
                    voice.gate = 1.0f;
                    noteOnMarker = j;
                } else {
                    // A note-off closes the gate but keeps the pitch, which goes on sounding
                    // through the outputs.
                    voice.gate = 0.0f;
                }
                continue;
            }
            // Snapshots are ignored for voices with a closed gate.
            if (voice.gate == 0.0f)
                continue;
            const float target = static_cast<float>(voice.note - 60) / 12.0f + tuningDepth * e.offsets[v];
            // Only the snapshot at the same sample as the note-on applies the offset error. The
            // note starts up to ±tuningError cents off target (10 gives up to ±10/1200 octave) and
            // glides in.
            if (noteOnMarker == j) {
                // A new note starts off its target and glides in.
                const int random = random_.next();
                voice.pitch = voice.retuneTarget =
                    target + tuningError / 1200.0f * (2.0f * static_cast<float>(random) / 32767.0f - 1.0f);
                voice.retuneRemaining = 0;
                voice.retuneLength = glideLength();
                noteOnMarker = -1;
            }
            startGlide(voice, target);
        }
        float gateOut;
        // The retrigger gap comes first, then muting of the lowest voice, then the gate itself.
        if (voice.gapRemaining > 0) {
            gateOut = 0.0f;
            --voice.gapRemaining;
        } else if (lowestMuted && v == allocator_->lowestVoice) {
            gateOut = 0.0f;
        } else {
            gateOut = voice.gate;
        }
        gate[j] = gateOut;
        advanceGlide(voice);
        // The delay counts down only while vibrato is not playing, so it starts from note-on.
        if (vibratoOn && gateOut != 0.0f && voice.vibratoDelayRemaining <= 0) {
            pitch[j] = voice.pitch + vibratoStep(voice);
        } else {
            pitch[j] = voice.pitch;
            if (voice.vibratoDelayRemaining > 0)
                --voice.vibratoDelayRemaining;
        }
        velocity[j] = voice.velocity;
    }
    voice.settled = 0;
}

void t_itpolyvkey::writeSteady(int v, int n) noexcept
{
    t_itpolyvkey_voice& voice = voices_[v];
    // A voice settled with settledFrom at least n returns without writing, leaving the samples
    // already in its buffers.
    if (voice.settled && voice.settledFrom >= n)
        return;
    const int from = voice.settled ? voice.settledFrom : 0;
    // Steadiness is judged from the state on entry; a steady voice skips later blocks until
    // something unsettles it.
    const bool steady =
        voice.gapRemaining == 0 && voice.retuneRemaining == 0 && (!vibratoOn || voice.gate == 0.0f);
    voice.settled = steady ? 1 : 0;
    voice.settledFrom = steady ? n : 0;

    float* gate = output(3 * v + 1);
    float* pitch = output(3 * v + 2);
    float* velocity = output(3 * v + 3);
    const bool muted = lowestMuted && v == allocator_->lowestVoice;
    int j = from;
    // Gap or muted samples are written first, with the gate at 0 and the glide still advancing.
    for (; j < n && (voice.gapRemaining > 0 || muted); ++j) {
        advanceGlide(voice);
        gate[j] = 0.0f;
        pitch[j] = voice.pitch;
        velocity[j] = voice.velocity;
        if (voice.gapRemaining > 0)
            --voice.gapRemaining;
    }
    // Then any glide still running is written, and a constant fill covers the rest.
    for (; j < n && voice.retuneRemaining > 0; ++j) {
        advanceGlide(voice);
        gate[j] = voice.gate;
        pitch[j] = voice.pitch;
        velocity[j] = voice.velocity;
    }
    fillKeyboardRun(gate, j, n, voice.gate);
    fillKeyboardRun(pitch, j, n, voice.pitch);
    fillKeyboardRun(velocity, j, n, voice.velocity);

    // Vibrato overwrites pitch from the delay's end onward. A delay of 100 in a 64-sample block
    // writes none and leaves 36.
    if (vibratoOn && voice.gate != 0.0f) {
        const int d = voice.vibratoDelayRemaining;
        for (int i = std::max(d, 0); i < n; ++i)
            pitch[i] = voice.pitch + vibratoStep(voice);
        voice.vibratoDelayRemaining = d < n ? 0 : d - n;
    }
}

void t_itpolyvkey::processBlock(int n) noexcept
{
    if (n <= 0)
        return;
    // The block is limited to kKeyboardMaxChunk.
    n = std::min(n, kKeyboardMaxChunk);
    MidiChannelState* state = midi.current();
    // Without channel state, all outputs are zeroed and time still advances.
    if (!state) {
        for (int port = 1; port <= 3 * voiceCount_; ++port)
            fillKeyboardRun(output(port), 0, n, 0.0f);
        unsettleAll();
        midi.timeBase += static_cast<uint32_t>(n);
        return;
    }

    std::fill(marks_, marks_ + voiceCount_, uint8_t{0});
    // All notes off closes every gate and marks every voice for replay.
    if (state->allNotesOff) {
        for (int v = 0; v < voiceCount_; ++v) {
            marks_[v] = 1;
            voices_[v].gate = 0.0f;
        }
        allocator_->allNotesOff();
    }

    // The store is rebuilt each block; a pending tuning change is stored first, at the block
    // start.
    storeCount_ = 0;
    if (tuningChanged) {
        storeSnapshot(midi.timeBase, tuningOn);
        tuningChanged = false;
    }

    // With tuning on, each event needs a note entry plus a snapshot.
    const int perEvent = tuningOn ? 2 : 1;
    const int count = std::clamp(state->noteCount, 0, kMaxNoteEvents);
    while (midi.cursor < count) {
        const MidiNoteEvent& e = state->noteEvents[midi.cursor];
        // The scan stops at events outside this block; the cursor is left on them for a later
        // block.
        if (e.time < midi.timeBase || e.time - midi.timeBase >= static_cast<uint32_t>(n))
            break;
        ++midi.cursor;
        // When the store is full, the event is consumed but dropped.
        if (storeCount_ + perEvent > kStoreSize)
            continue;
        int voice;
        if (e.velocity > 0) {
            voice = allocator_->noteOn(e.note);
            wakeSectionMember(voiceTimeSavers_, voice);
        } else {
            voice = allocator_->noteOff(e.note);
        }
        // A voice out of range becomes -1, so its entry matches no voice in writeMarked.
        if (voice >= voiceCount_)
            voice = -1;
        store_[storeCount_++] = Entry{kNoteEntry, e.time, voice, e.note, e.velocity, nullptr};
        if (voice >= 0)
            marks_[voice] = 1;
        if (tuningOn)
            storeSnapshot(e.time, true);
    }

    for (int v = 0; v < voiceCount_; ++v) {
        // Marked voices replay the block's entries; the others take the steady path.
        if (marks_[v])
            writeMarked(v, n);
        else
            writeSteady(v, n);
    }

    const int bend = keyboardBendValue(*state);
    // The bend is applied to the finished pitch buffers, and the voices are unsettled so the next
    // block rewrites them.
    if (bend_.active(bend)) {
        float* pitches[kMaxVoices];
        for (int v = 0; v < voiceCount_; ++v)
            pitches[v] = output(3 * v + 2);
        bend_.apply(bend, pitchWheelRange, pitches, voiceCount_, n);
        unsettleAll();
    }

    // timeBase counts absolute samples, which event and entry times are compared against.
    midi.timeBase += static_cast<uint32_t>(n);
}

} // namespace qel
