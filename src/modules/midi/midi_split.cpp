// The keyboard split: routing by note, pitch controller and damper, with their resting values sent
// when a layer stops receiving them.
#include "modules/midi/midi_split.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "modules/midi/midi_note_events.h"
#include "params/display_text.h"

namespace qel {

namespace {

constexpr int kNoPitchController = 0;
constexpr int kPitchBendMode = 1;
constexpr int kPressureMode = 2;
constexpr int kFirstControllerMode = 3;
// A controller mode stands for controller mode - 3, so 3 is controller 0 and 122 is controller
// 119; controllers 120 and up can't be picked.
constexpr int kLastControllerMode = 122;
// The open range of the two mode settings.
constexpr float kUnbounded = 1.7e38f;

void initSwitch(DirectParameter& p, int id, const char* name, float min, float max, float value)
{
    p.index = id;
    p.name = name;
    p.min = min;
    p.max = max;
    p.value = value;
}

// The settings are whole numbers; a value far outside them saturates instead of overflowing.
int whole(const DirectParameter& p) noexcept { return truncateToInt(p.value); }

} // namespace

void MidiSplitModule::setUp(std::istream&)
{
    // The ids 5 to 8 of the four routing switches are the ones parameterChanged turns into pending
    // resting values.
    initSwitch(noteSplit, 0, "note_split", 25.0f, 108.0f, 36.0f);
    initSwitch(noteSplitOn, 2, "note_split_on", 0.0f, 1.0f, 0.0f);
    initSwitch(pitchbendA, 5, "pitchbend_a", 0.0f, 1.0f, 0.0f);
    initSwitch(pitchbendB, 6, "pitchbend_b", 0.0f, 1.0f, 0.0f);
    initSwitch(damperA, 7, "damper_a", 0.0f, 1.0f, 0.0f);
    initSwitch(damperB, 8, "damper_b", 0.0f, 1.0f, 0.0f);
    initSwitch(layerAOn, 9, "layer_a_on", 0.0f, 1.0f, 1.0f);
    initSwitch(layerBOn, 10, "layer_b_on", 0.0f, 1.0f, 1.0f);
    initSwitch(pitchBendMidiInput, 11, "pitch_bend_midi_input", -kUnbounded, kUnbounded, 1.0f);
    initSwitch(pitchBendMidiInputDirection, 12, "pitch_bend_midi_input_direction", -kUnbounded,
               kUnbounded, 0.0f);
    for (DirectParameter* p : {&noteSplit, &noteSplitOn, &pitchbendA, &pitchbendB, &damperA, &damperB, &layerAOn,
                               &layerBOn, &pitchBendMidiInput, &pitchBendMidiInputDirection})
        registerParameter(p);
    setAllPortsCarryEvents();
}

void MidiSplitModule::parameterChanged(int id, int)
{
    // Listed in the order of Pending, so id - 5 indexes both this array and pending_.
    const DirectParameter* routes[kPendingCount] = {&pitchbendA, &pitchbendB, &damperA, &damperB};
    if (id < 5 || id > 8)
        return;
    // A layer that stops receiving a controller gets its resting value once.
    pending_[id - 5] = whole(*routes[id - 5]) == 0;
}

void MidiSplitModule::reset()
{
    // Clearing the flags means a reset sends no resting value that was queued before it.
    StandardModule::reset();
    for (bool& p : pending_)
        p = false;
}

void MidiSplitModule::addPitchRest(MidiEventList* out, int mode, bool centred) noexcept
{
    const uint8_t rest = centred ? 64 : 0;
    // Pitch bend always rests at its centre (LSB 0, MSB 64), whatever the direction; channel
    // pressure carries its rest in its one data byte.
    if (mode == kPitchBendMode)
        out->add(0, 0xE0, 0, 64);
    else if (mode == kPressureMode)
        out->add(0, 0xD0, rest, 0);
    else if (mode >= kFirstControllerMode && mode <= kLastControllerMode)
        out->add(0, 0xB0, static_cast<uint8_t>(mode - kFirstControllerMode), rest);
}

bool MidiSplitModule::isPitchController(const MidiEvent& e, int mode) noexcept
{
    const int kind = e.status & 0xF0;
    if (mode == kPitchBendMode)
        return kind == 0xE0;
    if (mode == kPressureMode)
        return kind == 0xD0;
    if (mode >= kFirstControllerMode && mode <= kLastControllerMode)
        return kind == 0xB0 && e.data1 == mode - kFirstControllerMode;
    return false;
}

void MidiSplitModule::process(int n)
{
    MidiEventList* a = outputEvents(1);
    MidiEventList* b = outputEvents(2);
    auto put = [](MidiEventList* out, const MidiEvent& e) {
        if (out)
            out->addEvent(e);
    };
    const int splitNote = whole(noteSplit);
    // The split needs both layers and its own switch on; otherwise note-ons go to both layers like
    // any other event.
    const bool splitActive = whole(layerAOn) != 0 && whole(noteSplitOn) != 0 && whole(layerBOn) != 0;
    const bool pitchToA = whole(pitchbendA) != 0;
    const bool pitchToB = whole(pitchbendB) != 0;
    const bool damperToA = whole(damperA) != 0;
    const bool damperToB = whole(damperB) != 0;
    int mode = whole(pitchBendMidiInput);
    // A mode outside 0 to 122 counts as 0, so no event is taken as the pitch controller.
    if (mode < kNoPitchController || mode > kLastControllerMode)
        mode = kNoPitchController;
    const bool centred = whole(pitchBendMidiInputDirection) == 2;

    const MidiEvent damperUp{0, 0xB0, 64, 0, 0, 0};
    // Resting values go out ahead of the chunk's own events, at time 0; an unconnected layer gets
    // none, and the flags are cleared anyway.
    if (pending_[kPitchToA] && a)
        addPitchRest(a, mode, centred);
    if (pending_[kPitchToB] && b)
        addPitchRest(b, mode, centred);
    if (pending_[kDamperToA])
        put(a, damperUp);
    if (pending_[kDamperToB])
        put(b, damperUp);
    for (bool& p : pending_)
        p = false;

    const MidiEventList* in = inputEvents(1);
    if (!in)
        return;
    // The loop stops at the first event past the chunk, relying on time order.
    for (std::size_t k = 0; k < in->count; ++k) {
        const MidiEvent& e = in->events[k];
        if (e.time >= static_cast<uint32_t>(n))
            break;
        // Tested before the damper, so with mode 67 (controller 64) damper events follow the pitch
        // routing.
        if (isPitchController(e, mode)) {
            if (pitchToA)
                put(a, e);
            if (pitchToB)
                put(b, e);
        } else if (isControlChange(e, 64)) {
            if (damperToA)
                put(a, e);
            if (damperToB)
                put(b, e);
        } else if (splitActive && isNoteOnEvent(e) && hasTableNote(e)) {
            // Example: with split note 36, note 35 goes to layer A and note 36 to layer B.
            put(e.data1 < splitNote ? a : b, e);
        } else {
            // Note-offs are never split, so a release reaches whichever layer played the note even
            // if the split note moved meanwhile.
            put(a, e);
            put(b, e);
        }
    }
}

CModule* create_midi_split(const char* line) noexcept
{
    return createAdaptedModule<MidiSplitModule>(MidiSplitModule::kTypeName, line);
}

} // namespace qel
