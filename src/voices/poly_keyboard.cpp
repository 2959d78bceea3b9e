// The poly keyboard's three module types: construction, parameters, services, state and block processing.
#include "voices/poly_keyboard.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "platform/c_locale.h"
#include "voices/keyboard_common.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <new>

namespace qel {

// The keyboard object is placement-constructed in the record's module data, so its alignment may
// be no stricter than the record header's.
static_assert(alignof(t_poly_keyboard) <= alignof(CModule), "the keyboard lives behind its record's header");

namespace {

// For the reference-frequency digits, which only updateReferenceDisplay writes before reporting
// them to the host.
constexpr uint32_t kDisplayOnly = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;
// For polyphony, bend range and the alternative unison switches, whose values live only for the
// session.
constexpr uint32_t kSessionOnly = kEntryNeverLoaded | kEntryNeverSaved;
constexpr float kUnbounded = 1.7e38f;
// Pitches are in octaves, so 1/24 is half a semitone, the limit of each fine-tuning parameter
// here.
constexpr float kQuarterTone = 1.0f / 24.0f;
constexpr int kNoStepShown = t_poly_keyboard_arpeggiator::kNoStep;

bool isNote(int note) noexcept { return note >= 0 && note < 128; }

// Eight samples per pass, then the rest one by one. n = 19 runs two passes of eight and three
// singles.
void copyAddRun(float* out, const float* in, int n, float add) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            out[i + j] = in[i + j] + add;
    for (; i < n; ++i)
        out[i] = in[i] + add;
}

// A ring region is written and read in at most two straight runs, split where the position wraps.
void writeRing(float* region, uint32_t position, const float* in, int n) noexcept
{
    // position must be below kRingRegion and n no larger than it. With a region of R samples and
    // position R - 10, a 64-sample chunk is copied as 10 samples at the end and 54 from the start.
    const int first = std::min(n, static_cast<int>(t_poly_keyboard::kRingRegion - position));
    std::memcpy(region + position, in, static_cast<std::size_t>(first) * sizeof(float));
    std::memcpy(region, in + first, static_cast<std::size_t>(n - first) * sizeof(float));
}

void readRing(const float* region, uint32_t position, float* out, int n, bool detuned, float add) noexcept
{
    const int first = std::min(n, static_cast<int>(t_poly_keyboard::kRingRegion - position));
    // Only the pitch ring is read detuned; the detune is an octave offset added to each sample.
    if (detuned) {
        copyAddRun(out, region + position, first, add);
        copyAddRun(out + first, region, n - first, add);
    } else {
        std::memcpy(out, region + position, static_cast<std::size_t>(first) * sizeof(float));
        std::memcpy(out + first, region, static_cast<std::size_t>(n - first) * sizeof(float));
    }
}

// Same eight-wide split as copyAddRun, summing in place.
void addRun(float* out, const float* add, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            out[i + j] += add[i + j];
    for (; i < n; ++i)
        out[i] += add[i];
}

// A float parameter's value as an integer, whatever size or kind of number it holds.
int truncatedInt(float x) noexcept
{
    // Not-a-number is the only float unequal to itself, and it gives 0. Clamping before the cast
    // keeps the cast defined: 3.9 gives 3 and 1e30 gives 2000000000.
    if (!(x == x))
        return 0;
    return static_cast<int>(std::clamp(x, -2.0e9f, 2.0e9f));
}

void initDirect(DirectParameter& p, int id, const char* name, float value)
{
    p.index = id;
    p.name = name;
    p.min = -kUnbounded;
    p.max = kUnbounded;
    p.value = value;
}

// Each callback below reaches the keyboard through the record and forwards to the member doing the
// same job.
t_poly_keyboard* keyboardOf(CModule* record) noexcept { return polyKeyboard(record); }

// Does nothing, since all the work is done per block in processBlock.
void keyboardTick(CModule*) {}

void keyboardBlock(CModule* record, int n) { keyboardOf(record)->processBlock(n); }

void keyboardParameterChanged(CModule* record, int id, int cause) { keyboardOf(record)->parameterChanged(id, cause); }

int keyboardAccepts(CModule* record, int kind) { return keyboardOf(record)->acceptsService(kind); }

// The argument list depends on the service. MIDI input passes a state pointer and an integer, the
// time saver only a pointer, and any other kind nothing.
int keyboardAttach(CModule* record, int kind, ...)
{
    va_list arguments;
    va_start(arguments, kind);
    void* first = nullptr;
    int second = 0;
    if (kind == kServiceMidiInput) {
        first = va_arg(arguments, void*);
        second = va_arg(arguments, int);
    } else if (kind == kServicePolyTimeSaver) {
        first = va_arg(arguments, void*);
    }
    va_end(arguments);
    return keyboardOf(record)->attachService(kind, first, second);
}

// The object was constructed in place, so only its destructor runs; the record's storage is not
// released here.
void keyboardDestroy(CModule* record) { keyboardOf(record)->~t_poly_keyboard(); }

void keyboardReset(CModule* record) { keyboardOf(record)->reset(); }

int keyboardLoad(CModule* record, std::istream& in) { return keyboardOf(record)->loadState(in); }

int keyboardSetChannel(CModule* record, int channelPlusOne) { return keyboardOf(record)->setMidiChannel(channelPlusOne); }

int keyboardGetChannel(CModule* record) { return keyboardOf(record)->getMidiChannel(); }

} // namespace

// The line holds rate, a second integer, bend range, MIDI channel, voice count and instance name.
// Fewer than six fields, a rate not above 0 or a non-finite value is refused with a diagnostic.
// Each failure after allocation frees the record before returning null.
CModule* createPolyKeyboardRecord(const char* typeId, const char* line, t_poly_keyboard::Flags flags) noexcept
{
    float rate = 0.0f;
    int second = 0;
    float bendRange = 0.0f;
    int channel = -1;
    int voices = 0;
    char name[64] = {};
    if (!line || cSscanf(line, "%f %d %f %d %d %63s", &rate, &second, &bendRange, &channel, &voices, name) < 6 ||
        !(rate > 0.0f) || !std::isfinite(rate) || !std::isfinite(bendRange)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\"\n", typeId, line ? line : "");
        return nullptr;
    }
    if (channel < 0 || channel > 16) {
        setEngineDiagnostic("can't create module %s %s: MIDI channel %d is outside 0..16\n", typeId, name, channel);
        return nullptr;
    }
    // The per-voice tables hold the kind's voices.
    const int limit = std::clamp(flags.voiceLimit, 1, t_poly_keyboard::kMaxVoiceRecords);
    if (voices < 1 || voices > limit) {
        setEngineDiagnostic("can't create module %s %s: voice count %d is outside 1..%d\n", typeId, name, voices,
                            limit);
        return nullptr;
    }
    channel = keyboardLineChannel(second, channel);

    CModule* record = allocateModuleRecord(sizeof(t_poly_keyboard));
    const int inputs = flags.midiInputPort ? 2 : 1;
    const int perVoice = flags.jw ? t_poly_keyboard::kJwOutputsPerVoice : t_poly_keyboard::kOutputsPerVoice;
    // Each voice owns a run of consecutive ports: voice v starts at port perVoice * v + 1.
    const int outputs = voices * perVoice;
    if (!record || !initModule(record, inputs, outputs)) {
        setEngineDiagnostic("can't allocate memory for module %s %s\n", typeId, name);
        freeModuleRecord(record);
        return nullptr;
    }
    // The keyboard's own MIDI arrives on port 2; port 1 is the signal input passed to the
    // arpeggiator.
    if (flags.midiInputPort)
        setInputCarriesEvents(record, 2);
    // A voice's MIDI output is the last port of its run, the port sendVoiceMidi writes.
    if (flags.voiceMidiOutput)
        for (int v = 0; v < voices; ++v)
            setOutputCarriesEvents(record, perVoice * (v + 1));

    t_poly_keyboard* keyboard = nullptr;
    // The constructor throws std::bad_alloc when a ring or the private MIDI state cannot be had;
    // the catch turns that into the failure path below.
    try {
        keyboard = new (moduleData(record)) t_poly_keyboard(record, rate, bendRange, channel, voices, flags);
    } catch (...) {
        keyboard = nullptr;
    }
    if (!keyboard) {
        setEngineDiagnostic("can't allocate memory for module %s %s with %d voices\n", typeId, name, voices);
        freeModuleRecord(record);
        return nullptr;
    }

    record->tick = keyboardTick;
    record->processBlock = keyboardBlock;
    record->acceptsService = keyboardAccepts;
    record->attachService = keyboardAttach;
    record->destroy = keyboardDestroy;
    record->reset = keyboardReset;
    record->parameterChanged = keyboardParameterChanged;
    record->loadState = keyboardLoad;
    // A keyboard with its own MIDI port is fixed to omni, so only the other kinds get the channel
    // hooks.
    if (!flags.midiInputPort) {
        record->setMidiChannel = keyboardSetChannel;
        record->getMidiChannel = keyboardGetChannel;
    }
    // The types of one family share one saved form.
    setModuleTypeName(record, flags.typeName ? flags.typeName : typeId);
    setModuleInstanceName(record, name);
    setModuleVersion(record, t_poly_keyboard::kStateVersion);
    // Parameters are added last, after names and version are set on the record.
    keyboard->registerParameters();
    return record;
}

CModule* create_poly_keyboard(const char* line) noexcept
{
    t_poly_keyboard::Flags flags;
    // The kinds differ only in their flags.
    flags.voiceMidiOutput = true;
    return createPolyKeyboardRecord("poly_keyboard", line, flags);
}

CModule* create_poly_keyboard_w_zentora_behaviour(const char* line) noexcept
{
    t_poly_keyboard::Flags flags;
    flags.zentoraRestrike = true;
    flags.zentoraVelocity = true;
    flags.channelOutput = true;
    return createPolyKeyboardRecord("poly_keyboard_w_zentora_behaviour", line, flags);
}

CModule* create_poly_keyboard_with_midi_input(const char* line) noexcept
{
    t_poly_keyboard::Flags flags;
    flags.midiInputPort = true;
    flags.voiceMidiOutput = true;
    return createPolyKeyboardRecord("poly_keyboard_with_midi_input", line, flags);
}

// ---- Construction ----

t_poly_keyboard::t_poly_keyboard(CModule* record, float sampleRate, float bendRange, int channel, int maxVoices,
                                 Flags flags)
    : arp(sampleRate), record_(record), sampleRate_(sampleRate),
      outputsPerVoice_(flags.jw ? kJwOutputsPerVoice : kOutputsPerVoice),
      fine_(flags.jw ? &plainTuningFine : static_cast<FloatParameter*>(&tuningFine)),
      detune_(flags.jw ? &plainUnisonDetune : static_cast<ZeroExpParameter*>(&unisonDetune)), maxVoices_(maxVoices),
      polyphony_(maxVoices),
      noteVoices_(maxVoices), channelIndex_(channel > 0 ? channel - 1 : 0), follow_(channel == 0), flags_(flags),
      bendRange_(bendRange)
{
    // Nine allocators: three priority policies times three sizes, stored at policy * 3 + size.
    // Size s holds maxVoices >> s note voices, so 8 voices give 8, 4 and 2. allocatorFor uses the
    // unison mode as the size.
    for (int policy = 0; policy < 3; ++policy) {
        for (int size = 0; size < 3; ++size) {
            const int count = maxVoices >> size;
            std::unique_ptr<VoiceAllocator>& slot = allocators_[policy * 3 + size];
            if (policy == kHighNote)
                slot = std::make_unique<t_VoiceAllocator<HighNotePriorityVoiceAgeManager>>(count, maxVoices);
            else if (policy == kLowNote)
                slot = std::make_unique<t_VoiceAllocator<LowNotePriorityVoiceAgeManager>>(count, maxVoices);
            else
                slot = std::make_unique<t_VoiceAllocator<OptimalVoiceAgeManager>>(count, maxVoices);
        }
    }
    // The keyboard starts with the optimal policy and no unison.
    current_ = allocators_[kOptimal * 3].get();

    // calloc: the kernel hands over zeroed pages without touching them here.
    ringSamples_ = static_cast<int64_t>(kRingSamplesPerVoice) * maxVoices;
    // One ring per delayed output of a voice: gate, pitch, velocity and, for the channel-output
    // kind, the fourth.
    const int rings = flags.channelOutput ? 4 : 3;
    for (int r = 0; r < rings; ++r) {
        rings_[r].reset(static_cast<float*>(std::calloc(static_cast<std::size_t>(ringSamples_), sizeof(float))));
        if (!rings_[r])
            throw std::bad_alloc();
    }

    // A keyboard with its own MIDI port owns its state, receives omni and never follows the
    // synth's channel. The destructor frees only such an owned state.
    if (flags.midiInputPort) {
        midi_ = createMidiInputState();
        if (!midi_)
            throw std::bad_alloc();
        ownsMidi_ = true;
        midi_->setOmni(true);
        channelIndex_ = kOmniChannel;
        follow_ = false;
    }

    bend_.length = kBendRampLength;
    sustain.prepare(sampleRate);
    // Note 60 is pitch 0 in octaves: 69 gives 0.75 and 48 gives -1. Retuning events in
    // processBlock may overwrite entries.
    for (int n = 0; n < 128; ++n)
        pitchTable_[n] = static_cast<float>(n - 60) / 12.0f;

    // Ids 20 to 24 are the reference frequency's digits, filled by updateReferenceDisplay.
    refThousands.init(20, 0, 15, 0, "", 0);
    refHundreds.init(21, 0, 9, 0, "", 0);
    refTens.init(22, 0, 9, 0, "", 0);
    refUnits.init(23, 0, 9, 0, "", 0);
    refTenths.init(24, 0, 9, 0, "", 0);
    tuningInt.init(10, 377, 504, 440, "tuning_int", 0);
    tuningDec.init(11, 0, 99, 0, "tuning_dec", 0);
    tuningType.init(18, 0, 1, 0, "tuning_type", 0);
    tuningNoteRef.init(16, 0, 127, 69, "tuning_note_ref", 0);
    tuningFine.init(17, -kQuarterTone, kQuarterTone, 0.0f, "tuning_fine", 0);
    mixerTuningFine.init(146, -kQuarterTone, kQuarterTone, 0.0f, "mixer_tuning_fine", 0);
    masterTuningFine.init(147, -kQuarterTone, kQuarterTone, 0.0f, "master_tuning_fine", 0);
    masterTuningRef.init(148, -kQuarterTone, kQuarterTone, 0.0f, "master_tuning_ref", 0);
    octaveDetune.init(12, -3, 3, 0, "octave_detune", 0);
    semitoneDetune.init(13, -12, 12, 0, "semitone_detune", 0);
    stretch.init(2, 0.992f, 1.008f, 1.0f, "stretch", 0);
    error.init(3, 0.0f, 0.02f, 0.0f, "error", 0);
    velocityCurve.init(4, 0.0f, 2.0f, 1.0f, "velocity_curve", 0);
    monoPoly.init(5, 0, 1, 1, "mono_poly", 0);
    voiceMode.init(6, 0, 2, 2, "voice_mode", 0);
    unisonModeParameter.init(7, 0, 2, 0, "unisson_mode", 0);
    unisonDetune.init(8, 0.001f, 1.0f, 0.005f, "unisson_detune", 0);
    unisonDelay.init(9, 0.002f, 0.1f, 0.005f, "unisson_delay", 0);
    altUnisonOn.init(28, 0, 1, 0, "alt_unison_on", 0);
    altUnisonMode.init(29, 0, 1, 0, "alt_unison_mode", 0);
    holdPedal.init(14, 0, 1, 1, "do_hold_pedal", 0);
    // Stored as voices minus 2: value 0 means 2 voices, and the default is the built count.
    polyphonyParameter.init(26, 0, flags.voiceLimit > kMaxVoices ? kMaxVoiceRecords - 2 : kMaxVoices - 2,
                            static_cast<float>(maxVoices - 2), "polyphony", 0);
    pitchBendRange.init(25, 0.0f, 1.0f, bendRange, flags.jw ? "" : "pitch_bend_range", 0);
    // These share ids 17 and 8 with tuningFine and unisonDetune. Registration adds only one of
    // each pair, and fine_ and detune_ point at the one in use.
    plainTuningFine.init(17, -kQuarterTone, kQuarterTone, 0.0f, "tuning_fine", 0);
    plainUnisonDetune.init(8, 0.001f, 1.0f, 0.005f, "unisson_detune", 0);
    spareSwitch.init(15, 0, 1, 0, "", 0);
    initDirect(bendSource, 30, "pitch_wheel_midi_source", 1.0f);
    initDirect(bendActive, 32, "pitch_bend_active", 1.0f);
    initDirect(bendDirection, 31, "pitch_wheel_midi_source_direction", 1.0f);

    // processBlock compares against lastUnisonDelay_ to catch later delay changes.
    lastUnisonDelay_ = unisonDelay.data.value;
    resetReadPositions();
}

// The JW order puts the arpeggiator's active switch after voice mode and adds the spare switch. It
// leaves out the mixer and master tuning and the three bend-source parameters.
void t_poly_keyboard::registerJwParameters() noexcept
{
    CModule* r = record_;
    arp.registerParameters(r);
    addModuleParameter(r, &refThousands, kDisplayOnly);
    addModuleParameter(r, &refHundreds, kDisplayOnly);
    addModuleParameter(r, &refTens, kDisplayOnly);
    addModuleParameter(r, &refUnits, kDisplayOnly);
    addModuleParameter(r, &refTenths, kDisplayOnly);
    addModuleParameter(r, &tuningInt, kEntryNeverSaved);
    addModuleParameter(r, &tuningDec, kEntryNeverSaved);
    addModuleParameter(r, &tuningType, 0);
    addModuleParameter(r, &tuningNoteRef, 0);
    addModuleParameter(r, &plainTuningFine, 0);
    addModuleParameter(r, &octaveDetune, 0);
    addModuleParameter(r, &semitoneDetune, 0);
    addModuleParameter(r, &stretch, 0);
    addModuleParameter(r, &error, 0);
    addModuleParameter(r, &velocityCurve, 0);
    addModuleParameter(r, &monoPoly, 0);
    addModuleParameter(r, &voiceMode, 0);
    arp.registerActiveParameter(r);
    addModuleParameter(r, &unisonModeParameter, 0);
    addModuleParameter(r, &plainUnisonDetune, 0);
    addModuleParameter(r, &unisonDelay, 0);
    addModuleParameter(r, &altUnisonOn, kSessionOnly);
    addModuleParameter(r, &altUnisonMode, kSessionOnly);
    addModuleParameter(r, &holdPedal, 0);
    addModuleParameter(r, &spareSwitch, 0);
    addModuleParameter(r, &polyphonyParameter, kSessionOnly);
    addModuleParameter(r, &pitchBendRange, kSessionOnly);
}

t_poly_keyboard::~t_poly_keyboard()
{
    // An attached state belongs to the synth, so only a state the keyboard created is destroyed.
    if (ownsMidi_)
        destroyMidiInputState(midi_);
    midi_ = nullptr;
}

void t_poly_keyboard::registerParameters() noexcept
{
    if (flags_.jw) {
        registerJwParameters();
        return;
    }
    CModule* r = record_;
    arp.registerParameters(r);
    arp.registerActiveParameter(r);
    addModuleParameter(r, &refThousands, kDisplayOnly);
    addModuleParameter(r, &refHundreds, kDisplayOnly);
    addModuleParameter(r, &refTens, kDisplayOnly);
    addModuleParameter(r, &refUnits, kDisplayOnly);
    addModuleParameter(r, &refTenths, kDisplayOnly);
    addModuleParameter(r, &tuningInt, kEntryNeverSaved);
    addModuleParameter(r, &tuningDec, kEntryNeverSaved);
    addModuleParameter(r, &tuningType, 0);
    addModuleParameter(r, &tuningNoteRef, 0);
    addModuleParameter(r, &tuningFine, 0);
    addModuleParameter(r, &mixerTuningFine, 0);
    addModuleParameter(r, &masterTuningFine, 0);
    addModuleParameter(r, &masterTuningRef, 0);
    addModuleParameter(r, &octaveDetune, 0);
    addModuleParameter(r, &semitoneDetune, 0);
    addModuleParameter(r, &stretch, 0);
    addModuleParameter(r, &error, 0);
    addModuleParameter(r, &velocityCurve, 0);
    addModuleParameter(r, &monoPoly, 0);
    addModuleParameter(r, &voiceMode, 0);
    addModuleParameter(r, &unisonModeParameter, 0);
    addModuleParameter(r, &unisonDetune, 0);
    addModuleParameter(r, &unisonDelay, 0);
    addModuleParameter(r, &altUnisonOn, kSessionOnly);
    addModuleParameter(r, &altUnisonMode, kSessionOnly);
    addModuleParameter(r, &holdPedal, 0);
    addModuleParameter(r, &polyphonyParameter, kSessionOnly);
    addModuleParameter(r, &pitchBendRange, kSessionOnly);
    addModuleParameter(r, &bendSource, 0);
    addModuleParameter(r, &bendActive, 0);
    addModuleParameter(r, &bendDirection, 0);
}

// ---- Parameters, services and state ----

VoiceAllocator* t_poly_keyboard::allocatorFor(int unison, int mode) const noexcept
{
    // Out-of-range values give null, which selectAllocator ignores, so an invalid voice mode keeps
    // the current allocator.
    if (unison < 0 || unison > 2 || mode < 0 || mode > 2)
        return nullptr;
    return allocators_[mode * 3 + unison].get();
}

void t_poly_keyboard::selectAllocator(VoiceAllocator* chosen) noexcept
{
    // Reselecting the same allocator keeps its notes. A switch resets the new one to polyphony
    // divided by the unison factor.
    if (!chosen || chosen == current_)
        return;
    current_ = chosen;
    current_->reset(polyphony_ / unisonFactor(unisonMode_));
}

void t_poly_keyboard::report(int id) noexcept
{
    // Only a saved record with a host writer reports.
    if (record_->saved && record_->hostWriter)
        record_->hostWriter->writeQueriedValue(record_, id);
}

void t_poly_keyboard::applyUnisonFourRule() noexcept
{
    // Four voices per note need at least four voices.
    const int asked = std::min(polyphonyParameter.data.value + 2, maxVoices_);
    // Unison mode 2 with fewer than 4 voices: a keyboard built with under 4 falls back to unison
    // mode 1 and reports id 7; otherwise polyphony rises to 4.
    if (unisonMode_ == 2 && polyphony_ <= 3) {
        if (maxVoices_ < 4) {
            unisonMode_ = 1;
            unisonModeParameter.setPosition(1);
            report(7);
        } else {
            polyphony_ = 4;
        }
    } else if (polyphony_ > asked && (unisonMode_ == 0 || unisonMode_ == 1)) {
        polyphony_ = std::max(asked, 1);
    }
}

void t_poly_keyboard::updateReferenceDisplay() noexcept
{
    const int ref = std::clamp(tuningNoteRef.data.value, 0, 127);
    // Note 60's pitch is 0, so with reference 69 and fine 0 the frequency is 261.6255653 * 2^0.75,
    // about 440.0.
    double f = 261.6255653 * std::exp2(static_cast<double>(fine_->data.value) + pitchTable_[ref]);
    // The digits show at most 15999.9 Hz; a retuned table may ask for anything.
    if (!(f >= 0.0))
        f = 0.0;
    f = std::min(f, 15999.9);
    int w = static_cast<int>(f);
    const double fraction = f - w;
    // Tenths round half up. A fraction of 0.37 gives 3, then 0.07 > 0.05 makes it 4. A fraction of
    // 0.96 reaches 10, which carries into the whole number.
    int t = static_cast<int>(10.0 * fraction);
    if (fraction - 0.1 * t > 0.05) {
        ++t;
        if (t == 10) {
            t = 0;
            ++w;
        }
    }
    // 440.0 shows as the digits 0, 4, 4, 0 and 0.
    refThousands.setValue(static_cast<float>(w / 1000));
    refHundreds.setValue(static_cast<float>((w % 1000) / 100));
    refTens.setValue(static_cast<float>((w % 100) / 10));
    refUnits.setValue(static_cast<float>(w % 10));
    refTenths.setValue(static_cast<float>(t));
    for (int id = 20; id <= 24; ++id)
        report(id);
}

void t_poly_keyboard::parameterChanged(int id, int cause) noexcept
{
    switch (id) {
    case 143:
        // Turning the arpeggiator's latch off ends the latch.
        if (arp.latch.data.value == 0)
            arp.endLatch();
        break;
    case 17:
        updateReferenceDisplay();
        break;
    case 25:
        // Only a message changes the bend range in use.
        if (cause == kChangeMessage)
            bendRange_ = pitchBendRange.data.value;
        break;
    case 26: {
        if (cause != kChangeMessage)
            break;
        // The voice table, the ports and the rings exist for the built count only.
        polyphony_ = std::clamp(polyphonyParameter.data.value + 2, 1, maxVoices_);
        applyUnisonFourRule();
        noteVoices_ = polyphony_ / unisonFactor(unisonMode_);
        current_->reset(noteVoices_);
        // The next block runs a full release.
        releaseNeeded_ = true;
        // Voices beyond the new polyphony have their gate buffers zeroed for a whole block and
        // lose their steady state, so they fall silent.
        for (int v = polyphony_; v < maxVoices_; ++v) {
            if (float* gate = getOutputSamples(record_, outputsPerVoice_ * v + 1))
                std::fill(gate, gate + kMaxBlock, 0.0f);
            voices_[v].steady = 0;
        }
        break;
    }
    case 28:
    case 29:
        // Alt unison off gives unison 0; on gives the alt mode + 1, that is 1 or 2.
        unisonModeParameter.setPosition(altUnisonOn.data.value > 0 ? altUnisonMode.data.value + 1 : 0);
        break;
    default:
        break;
    }
}

int t_poly_keyboard::acceptsService(int kind) const noexcept
{
    // Kinds without their own MIDI port accept MIDI input and answer channel index + 1; everything
    // else is declined with 0.
    if (kind == kServiceMidiInput && !flags_.midiInputPort)
        return channelIndex_ + 1;
    return 0;
}

int t_poly_keyboard::attachService(int kind, void* first, int second) noexcept
{
    if (kind == kServicePolyTimeSaver) {
        // From here on, voices are woken through this section.
        timeSavers_ = static_cast<TimeSaverSection*>(first);
        return 1;
    }
    if (kind != kServiceMidiInput || flags_.midiInputPort)
        return 0;
    midi_ = static_cast<MidiInputState*>(first);
    // A following keyboard takes the synth's receive channel, or the omni state when the synth is
    // omni. An out-of-range index keeps the old channel.
    if (follow_ && midi_) {
        const int index = midi_->isOmni() ? kOmniChannel : midi_->receiveChannel();
        if (index >= 0 && index < kMidiChannelStates)
            channelIndex_ = index;
    }
    // The second argument starts the event clock; the note cursor restarts at the top of the
    // channel's list.
    eventClock_ = second > 0 ? static_cast<uint32_t>(second) : 0u;
    noteCursor_ = 0;
    return 1;
}

int t_poly_keyboard::setMidiChannel(int channelPlusOne) noexcept
{
    // The argument is 1-based; 0 or a value past the channel states is refused with 0.
    const int index = channelPlusOne - 1;
    if (index < 0 || index >= kMidiChannelStates)
        return 0;
    // A channel chosen here sticks: the synth's receive channel no longer overrides it.
    follow_ = false;
    if (index == channelIndex_)
        return 1;
    if (midi_) {
        // Only a reference this hook took is given back: the first channel's reference belongs
        // to the synth, and releasing it could take a channel state from under its other users.
        midi_->acquireChannel(index);
        if (hookChannel_ >= 0)
            midi_->releaseChannel(hookChannel_);
        hookChannel_ = index;
    }
    channelIndex_ = index;
    return 1;
}

void t_poly_keyboard::resetReadPositions() noexcept
{
    // Three delays must stay within one ring region.
    double d = static_cast<double>(unisonDelay.data.value) * static_cast<double>(sampleRate_);
    if (!(d >= 0.0))
        d = 0.0;
    // The chunk is written before its copies are read: three delays plus a chunk stay inside a region,
    // so that no copy reads what this chunk has just written.
    const uint32_t delay =
        static_cast<uint32_t>(std::min(d, static_cast<double>((kRingRegion - kMaxBlock) / 3)));
    // Copy j reads j + 1 delays behind the write position, masked into the region. A delay of 240
    // samples (0.005 s at 48000 Hz) puts the reads 240, 480 and 720 samples back. A negative or
    // not-a-number delay gives 0.
    for (int j = 0; j < 3; ++j)
        readPositions_[j] = (writePosition_ - static_cast<uint32_t>(j + 1) * delay) & kRingMask;
}

void t_poly_keyboard::clearRings() noexcept
{
    // Only regions writeUnisonCopies has used are zeroed, counted by ringRegionsUsed_.
    const std::size_t used = static_cast<std::size_t>(ringRegionsUsed_) * kRingRegion;
    for (Ring& ring : rings_)
        if (ring)
            std::memset(ring.get(), 0, used * sizeof(float));
    ringRegionsUsed_ = 0;
}

void t_poly_keyboard::reset() noexcept
{
    // Rings and positions restart. resetPending_ keeps the channel's all-notes-off from forcing a
    // release next block, while held notes force one through releaseNeeded_.
    clearRings();
    writePosition_ = 0;
    resetReadPositions();
    lastUnisonDelay_ = unisonDelay.data.value;
    resetPending_ = true;
    bool held = false;
    // Held means the arpeggiator's held count, the allocator's active notes in poly, or the mono
    // velocities.
    if (arp.active.data.value > 0) {
        held = arp.heldCount > 0;
    } else if (monoPoly.data.value != 0) {
        for (int note = 0; note < 128 && !held; ++note)
            held = current_->isNoteActive(note);
    } else {
        for (int note = 0; note < 128 && !held; ++note)
            held = monoVelocity_[note] > 0;
    }
    if (held)
        releaseNeeded_ = true;
    // The synth may have cleared the port buffers: every voice writes its values again.
    for (t_poly_keyboard_voice& v : voices_)
        v.steady = 0;
}

int t_poly_keyboard::loadState(std::istream& in)
{
    // Only a state saved at version 1 or below and loaded by version 2 or above is converted.
    defaultLoadParameters(record_, in);
    if (getLoadedModuleVersion(record_) <= 1 && getModuleVersion(record_) >= 2)
        convertVersionOneTuning();
    return 0;
}

void t_poly_keyboard::convertVersionOneTuning() noexcept
{
    // The old reference frequency becomes octave, semitone and fine offsets of the same pitch.
    tuningType.setValue(0.0f);
    parameterChanged(18, kChangeLoaded);
    tuningNoteRef.setValue(60.0f);
    parameterChanged(16, kChangeLoaded);
    fine_->setValue(0.0f);
    parameterChanged(17, kChangeLoaded);

    const double reference = tuningInt.data.value + tuningDec.data.value / 100.0;
    // 415 Hz gives y ≈ -0.0844, s = -1, o = 0, x ≈ 1.013, semi = 1 and fine ≈ 0.0011. With signs
    // restored that is semitone -1 and fine -0.0011 octaves.
    const double y = std::log2(reference / 440.0);
    const int s = y < 0.0 ? -1 : 1;
    const double a = s * y;
    int o = static_cast<int>(a);
    const double x = (a - o) * 12.0;
    int semi = static_cast<int>(x);
    double fine = (x - semi) / 12.0;
    // Fine above half a semitone rounds up to the next semitone and turns negative, keeping fine
    // inside the parameter's ±1/24.
    if (fine > 1.0 / 24.0) {
        semi += 1;
        fine -= 1.0 / 12.0;
    }
    fine *= s;
    semi *= s;
    o *= s;
    fine_->setValue(static_cast<float>(fine));
    parameterChanged(17, kChangeLoaded);

    const int semitone = semitoneDetune.data.value;
    int u = semi + semitone;
    // The sum with the existing semitone detune is folded into ±12 by moving whole octaves.
    while (u > 12) {
        semi -= 12;
        o += 1;
        u = semi + semitone;
    }
    while (u < -12) {
        semi += 12;
        o -= 1;
        u = semi + semitone;
    }
    semitoneDetune.setValue(static_cast<float>(u));
    const int octave = octaveDetune.data.value;
    // A sum of exactly ±12 becomes 0 with an octave shift when the octave detune has room inside
    // ±3.
    if (semitoneDetune.data.value == -12 && octave + o > -3) {
        semitoneDetune.setValue(0.0f);
        o -= 1;
    } else if (semitoneDetune.data.value == 12 && octave + o < 3) {
        semitoneDetune.setValue(0.0f);
        o += 1;
    }
    parameterChanged(13, kChangeLoaded);
    octaveDetune.setValue(static_cast<float>(octave + o));
    parameterChanged(12, kChangeLoaded);
    // Each converted id is reported so the host shows the new values.
    for (int id : {18, 16, 17, 13, 12})
        report(id);
}

// ---- Block processing ----

float* t_poly_keyboard::outputBuffer(int port) noexcept
{
    float* samples = getOutputSamples(record_, port);
    // Unconnected ports write into a shared scratch buffer, so the block code needs no null
    // checks.
    return samples ? samples : discard_;
}

void t_poly_keyboard::wake(int v) noexcept
{
    if (timeSavers_)
        wakeSectionMember(timeSavers_, v);
}

int t_poly_keyboard::bendValue(const MidiChannelState& channel) const noexcept
{
    // Only an active value of exactly 1 bends; anything else reads as centre.
    if (bendActive.value != 1.0f)
        return kBendCentre;
    const int source = truncatedInt(bendSource.value);
    int v = 0;
    // Source 1 is the channel's 14-bit bend, 2 reads controllerValues[128], and 3 and up read
    // controller source - 3. Any other source leaves v at 0 for the direction mapping.
    if (source == 1)
        return std::clamp(channel.pitchBend, 0, 16383);
    if (source == 2)
        v = channel.controllerValues[128];
    else if (source >= 3 && source - 3 <= 128)
        v = channel.controllerValues[source - 3];
    const float value = static_cast<float>(v);
    switch (truncatedInt(bendDirection.value)) {
    // Direction 2 centres 64: 0 gives 0, 63 about 8192 and 127 about 16384. Direction 0 maps 0 to
    // 8192 and 127 to 16383; any other maps 0 to 8192 and 127 to 0.
    case 2:
        if (v == 64)
            return kBendCentre;
        if (v < 64)
            return static_cast<int>(value * 130.03175f);
        return static_cast<int>((value - 64.0f) * 130.03175f + 8192.0f);
    case 0:
        return static_cast<int>(value / 127.0f * 8191.0f + 8192.0f);
    default:
        return static_cast<int>(8192.0f - value / 127.0f * 8192.0f);
    }
}

void t_poly_keyboard::fullRelease() noexcept
{
    // Each sounding voice is marked changed so writeVoice closes its gate this block.
    for (int v = 0; v < polyphony_; ++v) {
        if (voices_[v].gate != 0.0f) {
            voices_[v].gate = 0.0f;
            changed_[v] = 1;
        }
    }
    // All nine allocators are cleared, so a later switch finds no stale notes.
    for (std::unique_ptr<VoiceAllocator>& a : allocators_)
        a->allNotesOff();
    sustain.clear();
    arp.clear();
    monoNote_ = -1;
    std::fill(std::begin(monoVelocity_), std::end(monoVelocity_), 0);
    std::fill(std::begin(monoOrder_), std::end(monoOrder_), 0);
    orderCounter_ = 0;
}

void t_poly_keyboard::storeRecord(int32_t time, int note, int velocity, int channel, int voice) noexcept
{
    // A full table drops the record. A voice outside the built ones is kept as -1, which neither
    // writeVoice nor sendVoiceMidi acts on.
    if (recordCount_ >= kNoteEventCapacity)
        return;
    if (voice >= maxVoices_)
        voice = -1;
    records_[recordCount_++] = NoteRecord{time, note, velocity, channel, voice, note};
    if (voice >= 0)
        changed_[voice] = 1;
}

void t_poly_keyboard::recordPoly(const MidiNoteEvent* list, int count, int64_t start, int n) noexcept
{
    for (int k = 0; k < count && recordCount_ < kNoteEventCapacity; ++k) {
        const MidiNoteEvent& e = list[k];
        // Times are block-relative. An event before the block or at or after its end stops the
        // scan, which relies on time order.
        const int64_t time = static_cast<int64_t>(e.time) - start;
        if (time < 0 || time >= n)
            break;
        if (!isNote(e.note))
            continue;
        const int32_t at = static_cast<int32_t>(time);
        if (e.velocity == 0) {
            // A release stores the voice the allocator freed.
            storeRecord(at, e.note, 0, e.channel, current_->noteOff(e.note));
            continue;
        }
        if (flags_.zentoraRestrike && current_->isNoteActive(e.note)) {
            // A re-struck note sounds on a fresh voice while its old voice lets go.
            const int old = current_->getVoice(e.note);
            current_->noteOff(e.note);
            int voice = current_->noteOnAvoiding(e.note, old);
            if (voice == old && noteVoices_ <= 1)
                voice = -1; // one voice: no other to take; the note sounds on where it is
            storeRecord(at, e.note, e.velocity, e.channel, voice);
            if (old >= 0 && voice >= 0 && voice != old)
                storeRecord(at, e.note, 0, 0, old);
        } else {
            storeRecord(at, e.note, e.velocity, e.channel, current_->noteOn(e.note));
        }
    }
}

void t_poly_keyboard::recordMono(const MidiNoteEvent* list, int count, int64_t start, int n) noexcept
{
    // Mono notes sound on voice 0 and its unison copies; without note voices there is none.
    const int voice = noteVoices_ > 0 ? 0 : -1;
    for (int k = 0; k < count && recordCount_ < kNoteEventCapacity; ++k) {
        const MidiNoteEvent& e = list[k];
        const int64_t time = static_cast<int64_t>(e.time) - start;
        if (time < 0 || time >= n)
            break;
        if (!isNote(e.note))
            continue;
        monoVelocity_[e.note] = e.velocity;
        monoChannel_[e.note] = e.channel;
        // The counter stamps each press so mode 2 can find the latest held note; a release stamps
        // 0.
        monoOrder_[e.note] = e.velocity > 0 ? ++orderCounter_ : 0;

        int chosen = -1;
        switch (voiceMode.data.value) {
        // Mode 0 picks the highest held note, mode 1 the lowest and mode 2 the latest pressed.
        case 0:
            for (int j = 127; j >= 0 && chosen < 0; --j)
                if (monoVelocity_[j] > 0)
                    chosen = j;
            break;
        case 1:
            for (int j = 0; j < 128 && chosen < 0; ++j)
                if (monoVelocity_[j] > 0)
                    chosen = j;
            break;
        case 2: {
            int latest = 0;
            for (int j = 0; j < 128; ++j) {
                if (monoOrder_[j] > latest) {
                    latest = monoOrder_[j];
                    chosen = j;
                }
            }
            // The counter falls back to the latest remaining stamp, so it grows only as far as
            // notes stay held.
            orderCounter_ = latest;
            break;
        }
        default:
            break;
        }

        const int32_t at = static_cast<int32_t>(time);
        // A new choice stores a note-on with no note-off, so the mono voice slides. Holding 60
        // then 64 in mode 2 sounds 64; releasing 64 sounds 60 again with its own velocity.
        if (chosen >= 0 && chosen != monoNote_) {
            storeRecord(at, chosen, monoVelocity_[chosen], monoChannel_[chosen], voice);
            monoNote_ = chosen;
        } else if (chosen < 0 && monoNote_ >= 0) {
            storeRecord(at, monoNote_, 0, 0, voice);
            monoNote_ = -1;
        }
        // Voice 0 is rewritten after each event, whether or not a record was stored.
        if (voice == 0)
            changed_[0] = 1;
    }
}

void t_poly_keyboard::sendVoiceMidi() noexcept
{
    for (int k = 0; k < recordCount_; ++k) {
        const NoteRecord& r = records_[k];
        if (r.voice < 0)
            continue;
        const int port = outputsPerVoice_ * (r.voice + 1);
        if (!isOutputConnected(record_, port))
            continue;
        MidiEventList* list = getOutputEvents(record_, port);
        // A full list would grow, which the audio thread never does: the event is dropped.
        if (!list || list->count >= list->capacity)
            continue;
        // Note-offs go out as note-on with velocity 0.
        list->add(static_cast<uint32_t>(r.time), 0x90, static_cast<uint8_t>(r.note & 0x7F),
                  static_cast<uint8_t>(r.velocity & 0x7F));
    }
}

// Walks the block sample by sample, applying this voice's records at their times and writing all
// its outputs.
void t_poly_keyboard::writeVoice(int v, int n) noexcept
{
    t_poly_keyboard_voice& voice = voices_[v];
    float* gate = outputs_[outputsPerVoice_ * v];
    float* pitch = outputs_[outputsPerVoice_ * v + 1];
    float* velocity = outputs_[outputsPerVoice_ * v + 2];
    float* fourth = flags_.channelOutput ? outputs_[outputsPerVoice_ * v + 3] : nullptr;
    const bool mono = monoPoly.data.value == 0;
    int r = 0;
    for (int i = 0; i < n; ++i) {
        for (; r < recordCount_ && records_[r].time <= i; ++r) {
            const NoteRecord& record = records_[r];
            if (record.voice != v)
                continue;
            // A release closes the gate at once, even inside a running gap.
            if (record.velocity == 0) {
                voice.gate = 0.0f;
                voice.countdown = 0;
                continue;
            }
            // The gap of gate 0 lets the voice's envelopes start again.
            float detune = 0.0f;
            if (flags_.honest) {
                // Only a voice that still sounds needs the gap; a silent one opens at once.
                voice.countdown = voice.gate != 0.0f ? kGateGap : 0;
            } else if (voice.gate == 0.0f || mono) {
                voice.countdown = kGateGap;
            } else if (softRestrikes() && sustain.pedal) {
                voice.countdown = static_cast<int>(sampleRate_ * 2.2675736545e-05f * 50.0f);
                detune = static_cast<float>(random_.next()) * 3.0517578e-11f;
            } else {
                voice.countdown = kStolenGateGap;
            }
            wake(v);
            const int e = random_.next();
            float p = pitchTable_[record.note] + detune;
            // Tuning type 0 stretches around the reference note and adds a random error. With
            // stretch 1.008, reference 69 (0.75) and note 81 (1.75), p becomes 1.0 * 1.008 + 0.75
            // = 1.758.
            if (tuningType.data.value == 0) {
                const float ref = pitchTable_[std::clamp(tuningNoteRef.data.value, 0, 127)];
                p = (p - ref) * stretch.data.value + ref + error.data.value * static_cast<float>(e) / 32768.0f;
            }
            p = p + lastOffset_;
            // After the global offset is added, the pitch is held within ±10 octaves.
            voice.pitch = p >= -10.0f ? std::min(p, 10.0f) : -10.0f;
            // Velocity 64 gives 0.5 with curve 1 and 0.25 with curve 2. The zentora flag maps 0..1
            // to -1..1, so 0.5 becomes 0.
            float level = std::pow(static_cast<float>(record.velocity) / 128.0f, velocityCurve.data.value);
            if (flags_.zentoraVelocity)
                level = 2.0f * level - 1.0f;
            voice.velocity = level;
            voice.fourth = static_cast<float>(record.channel);
            voice.note = record.note;
            voice.gate = 1.0f;
        }
        // During the gap the gate reads 0.
        if (voice.countdown > 0) {
            gate[i] = 0.0f;
            --voice.countdown;
        } else {
            if (voice.gate != voice.lastGate && voice.gate > 0.0f && !flags_.honest)
                wake(v);
            gate[i] = voice.gate;
            voice.lastGate = voice.gate;
        }
        pitch[i] = voice.pitch;
        velocity[i] = voice.velocity;
        if (fourth)
            fourth[i] = voice.fourth;
    }
    // A rewritten voice is not steady, so if the next block leaves it unchanged, fillSteady fills
    // it from sample 0.
    voice.steady = 0;
    voice.steadyCount = 0;
}

void t_poly_keyboard::fillSteady(int v, int n) noexcept
{
    t_poly_keyboard_voice& voice = voices_[v];
    // A voice steady since a block at least n long already holds its values and is skipped.
    if (voice.steady && voice.steadyCount >= n)
        return;
    const int from = voice.steady ? voice.steadyCount : 0;
    // Steadiness is judged before the gap is consumed, so a voice that began this block inside a
    // gap is filled again next block.
    const bool settled = voice.countdown == 0;
    float* gate = outputs_[outputsPerVoice_ * v];
    const int gap = std::min(voice.countdown, n - from);
    fillKeyboardRun(gate, from, from + gap, 0.0f);
    voice.countdown -= gap;
    if (from + gap < n) {
        if (voice.gate != voice.lastGate && voice.gate > 0.0f)
            wake(v);
        fillKeyboardRun(gate, from + gap, n, voice.gate);
        voice.lastGate = voice.gate;
    }
    fillKeyboardRun(outputs_[outputsPerVoice_ * v + 1], from, n, voice.pitch);
    fillKeyboardRun(outputs_[outputsPerVoice_ * v + 2], from, n, voice.velocity);
    if (flags_.channelOutput)
        fillKeyboardRun(outputs_[outputsPerVoice_ * v + 3], from, n, voice.fourth);
    voice.steady = settled ? 1 : 0;
    voice.steadyCount = settled ? n : 0;
}

void t_poly_keyboard::applyBend(int n, int bend) noexcept
{
    // At centre with the glide idle at 0, the pitch buffers are left alone.
    if (bend == kBendCentre && bend_.current == 0.0f && bend_.target == 0.0f)
        return;
    // A new wheel position is taken only once the running glide has arrived.
    const float t = static_cast<float>(bend - kBendCentre) * bendRange_ / 8192.0f;
    // Bend 16383 with range 2 gives t = 8191 * 2 / 8192, about 2.0.
    if (t != bend_.target && bend_.remaining == 0 && std::fabs(bend_.target - t) > 1e-6f)
        bend_.setTarget(t);
    float offsets[kMaxBlock];
    for (int i = 0; i < n; ++i) {
        offsets[i] = bend_.current;
        bend_.advance();
    }
    // The bend goes to note voices only; unison copies take it from the pitch ring.
    for (int v = 0; v < noteVoices_; ++v) {
        addRun(outputs_[outputsPerVoice_ * v + 1], offsets, n);
        voices_[v].steady = 0;
    }
}

void t_poly_keyboard::writeUnisonCopies(int n) noexcept
{
    const int m = noteVoices_;
    float detune = detune_->data.value;
    // Outside the JW family the modulation adds an exponential amount to the detune, limited to
    // 0.001..1.
    if (!flags_.jw) {
        const float u = unisonDetune.modulation.getValue();
        detune += 2.5252518512158e-05f * (std::exp2(15.273249626159679f * u) - 1.0f);
        detune = detune >= 0.001f ? std::min(detune, 1.0f) : 0.001f;
    }
    // Unison mode 2 makes three copies of each note voice, detuned by +d, -d and 2d; mode 1 makes
    // one copy at +d.
    const int copies = unisonMode_ == 2 ? 3 : 1;
    const float detunes[3] = {detune, -detune, 2.0f * detune};
    const int rings = flags_.channelOutput ? 4 : 3;
    for (int k = 0; k < m; ++k) {
        // A note voice without a ring region of its own gets no copies.
        if (static_cast<int64_t>(k + 1) * kRingRegion > ringSamples_)
            break;
        const std::size_t base = static_cast<std::size_t>(k) * kRingRegion;
        for (int r = 0; r < rings; ++r)
            writeRing(rings_[r].get() + base, writePosition_, outputs_[outputsPerVoice_ * k + r], n);
        ringRegionsUsed_ = std::max(ringRegionsUsed_, k + 1);
        const bool baseAwake =
            timeSavers_ && k < timeSavers_->memberCount && timeSavers_->members[k].awake;
        for (int c = 0; c < copies; ++c) {
            // Copy c of note voice k is voice (c + 1) * m + k and reads c + 1 delays back. With m
            // = 4, voice 1's copies are voices 5, 9 and 13.
            const int copy = (c + 1) * m + k;
            if (copy >= maxVoices_)
                break;
            const uint32_t read = readPositions_[c];
            for (int r = 0; r < rings; ++r)
                readRing(rings_[r].get() + base, read, outputs_[outputsPerVoice_ * copy + r], n, r == 1, detunes[c]);
            // The JW family wakes only a copy that sleeps; the poly keyboard also reloads its hold.
            if (baseAwake && (!flags_.jw || !(copy < timeSavers_->memberCount && timeSavers_->members[copy].awake)))
                wake(copy);
        }
    }
}

void t_poly_keyboard::updateStepDisplay() noexcept
{
    // Only saved records report the step, and only when it changes.
    if (!record_->saved)
        return;
    const int shown = arp.active.data.value > 0 && arp.heldCount > 0 ? arp.currentStepIndex() : kNoStepShown;
    if (arp.currentStep.data.value == shown)
        return;
    arp.currentStep.setValue(static_cast<float>(shown));
    report(145);
}

void t_poly_keyboard::processBlock(int n) noexcept
{
    // Empty blocks do nothing; longer ones are cut to kMaxBlock, the size of the scratch arrays.
    if (n <= 0)
        return;
    n = std::min(n, kMaxBlock);
    const int ports = maxVoices_ * outputsPerVoice_;
    // Port numbers are 1-based: outputs_[p] is port p + 1.
    for (int p = 0; p < ports; ++p)
        outputs_[p] = outputBuffer(p + 1);

    if (flags_.midiInputPort) {
        // The private state is refilled from the port each block, so event times are
        // block-relative and the clock and cursor restart at 0.
        midi_->reset();
        if (const MidiEventList* in = getInputEvents(record_, 2)) {
            for (std::size_t k = 0; k < in->count; ++k) {
                const MidiEvent& e = in->events[k];
                // The private list never grows on the audio thread.
                if (e.time >= static_cast<uint32_t>(n) || midi_->events.count >= midi_->events.capacity)
                    break;
                midi_->dispatchEvent(e.time, e.status, e.data1, e.data2, &e);
            }
        }
        noteCursor_ = 0;
        eventClock_ = 0;
    }

    MidiChannelState* channel = midi_ && channelIndex_ >= 0 && channelIndex_ < kMidiChannelStates
                                    ? midi_->channels[channelIndex_]
                                    : nullptr;
    // Without a channel state the note voices output zeros. The block-end bookkeeping still runs,
    // dropping any pending release.
    if (!channel) {
        for (int v = 0; v < noteVoices_; ++v) {
            for (int r = 0; r < outputsPerVoice_; ++r)
                std::fill(outputs_[outputsPerVoice_ * v + r], outputs_[outputsPerVoice_ * v + r] + n, 0.0f);
            voices_[v].steady = 0;
        }
        eventClock_ += static_cast<uint32_t>(n);
        lastMonoPoly_ = monoPoly.data.value;
        releaseNeeded_ = resetPending_ = false;
        return;
    }

    // Retuning events: the note's pitch in octaves, offset by the event's float.
    for (std::size_t k = 0; k < midi_->events.count; ++k) {
        const MidiEvent& e = midi_->events.events[k];
        // Only system messages with data1 0x80 and a valid note retune, with the float carried in
        // the extra value. Note 60 with offset 0.01 then plays at 0.01 octaves.
        if (e.status != 0xF0 || e.data1 != 0x80 || !isNote(e.data2))
            continue;
        float offset;
        std::memcpy(&offset, &e.extraValue, sizeof offset);
        // A non-finite offset leaves the table entry as it was.
        if (std::isfinite(offset))
            pitchTable_[e.data2] = static_cast<float>(e.data2 - 60) / 12.0f + offset;
    }

    // The bend is read before the notes, and applyBend uses it after the voices are written.
    const int bend = bendValue(*channel);

    const int mode = voiceMode.data.value;
    if (mode != lastVoiceMode_) {
        selectAllocator(allocatorFor(unisonMode_, mode));
        lastVoiceMode_ = mode;
    }

    // The damper holds notes only when the hold-pedal parameter is on.
    const bool pedalDown = channel->damper && holdPedal.data.value > 0;
    // sustain.process reads the channel's note events from noteCursor_. Its output list is what
    // the voices play unless the arpeggiator replaces it.
    sustain.process(pedalDown, channel->noteEvents, std::clamp(channel->noteCount, 0, kMaxNoteEvents), noteCursor_,
                    eventClock_, n, false, !flags_.zentoraRestrike, softRestrikes());
    const MidiNoteEvent* list = sustain.output;
    int listCount = sustain.outputCount;
    int64_t listStart = eventClock_;

    bool release = false;
    const bool arpOn = arp.active.data.value > 0;
    // Switching the arpeggiator on or off drops every held note and forces a full release.
    if (arpOn != lastArpActive_) {
        lastArpActive_ = arpOn;
        arp.forgetHeldNotes();
        std::fill(std::begin(monoVelocity_), std::end(monoVelocity_), 0);
        release = true;
    }

    const int unison = unisonModeParameter.data.value;
    // A unison change closes every built voice's gate for this block and re-applies the four-voice
    // rule. It then picks the allocator for the new size and forces a full release. Leaving unison
    // clears the rings.
    if (unison != unisonMode_) {
        unisonMode_ = unison;
        for (int v = 0; v < maxVoices_; ++v) {
            float* gate = outputs_[outputsPerVoice_ * v];
            std::fill(gate, gate + n, 0.0f);
            voices_[v].steady = 0;
        }
        applyUnisonFourRule();
        selectAllocator(allocatorFor(unisonMode_, mode));
        noteVoices_ = polyphony_ / unisonFactor(unisonMode_);
        if (unisonMode_ == 0)
            clearRings();
        release = true;
    }

    // Cleared before the release and the recording, which mark the voices to rewrite.
    std::fill(std::begin(changed_), std::end(changed_), uint8_t{0});

    if (arpOn) {
        int cursor = 0;
        // The arpeggiator's list uses block-relative times, so listStart drops to 0.
        arp.process(list, listCount, cursor, getInputSamples(record_, 1), eventClock_, n, channel->damper != 0);
        list = arp.output;
        listCount = arp.outputCount;
        listStart = 0;
    }

    const int monoPolyNow = monoPoly.data.value;
    // A channel all-notes-off right after reset is ignored, because reset has already set
    // releaseNeeded_ if notes were held.
    if ((channel->allNotesOff && !resetPending_) || releaseNeeded_ || release || monoPolyNow != lastMonoPoly_)
        fullRelease();

    recordCount_ = 0;
    // monoPoly 0 is mono.
    if (monoPolyNow != 0)
        recordPoly(list, listCount, listStart, n);
    else
        recordMono(list, listCount, listStart, n);

    // The sum is in octaves, so semitone 1 adds 1/12. A change shifts every note voice's pitch by
    // the difference, so sounding notes retune without a new gate.
    const float offset = static_cast<float>(octaveDetune.data.value) +
                         static_cast<float>(semitoneDetune.data.value) / 12.0f + fine_->data.value +
                         tuningFine.modulation.getValue() + masterTuningFine.data.value - masterTuningRef.data.value +
                         mixerTuningFine.data.value;
    if (offset != lastOffset_) {
        const float difference = offset - lastOffset_;
        for (int v = 0; v < noteVoices_; ++v) {
            voices_[v].pitch += difference;
            voices_[v].steady = 0;
        }
        lastOffset_ = offset;
    }

    // A changed delay moves the read positions.
    if (unisonDelay.data.value != lastUnisonDelay_) {
        resetReadPositions();
        lastUnisonDelay_ = unisonDelay.data.value;
    }

    if (flags_.voiceMidiOutput)
        sendVoiceMidi();

    // Voices with records this block are rebuilt sample by sample; the others are only filled
    // where needed.
    for (int v = 0; v < noteVoices_; ++v) {
        if (changed_[v])
            writeVoice(v, n);
        else
            fillSteady(v, n);
    }

    applyBend(n, bend);

    // Ring positions move only in unison modes, with writes and reads advancing together by the
    // block length.
    if (unisonMode_ == 1 || unisonMode_ == 2) {
        if (noteVoices_ >= 1)
            writeUnisonCopies(n);
        const uint32_t step = static_cast<uint32_t>(n);
        writePosition_ = (writePosition_ + step) & kRingMask;
        for (uint32_t& read : readPositions_)
            read = (read + step) & kRingMask;
    }

    updateStepDisplay();

    // The clock keeps the channel's event times comparable with the next block.
    eventClock_ += static_cast<uint32_t>(n);
    lastMonoPoly_ = monoPolyNow;
    releaseNeeded_ = resetPending_ = false;
}

} // namespace qel
