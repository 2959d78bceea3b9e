// The second-generation keyswitch module: the action zones 24 .. 39 and 72 and up, the latch of the
// sustained actions, the indicators 55 and 57, and the link to a chord detector's playing mode.
#include "modules/midi/plekto_2_keyswitch.h"

#include "modular/adapters.h"
#include "modular/parameter_message.h"
#include "modules/midi/plekto_2_chord_detector.h"

#include <cstring>

namespace qel {

namespace {

using namespace keyswitch;

// Keys whose being held lights indicator 55 or 57; both zones' copies of a key appear (27 and 75,
// 28 and 76), and 37 .. 39 share 82's row.
constexpr int kIndicator55Keys[] = {27, 28, 75, 76};
constexpr int kIndicator57Keys[] = {34, 37, 38, 39, 82};

// kNone marks actions whose key refreshes neither indicator.
enum Indicates { kNone, k55, k57 };

// One row per key 72 .. 84, indexed by key - 72; e.g. key 75 is row 3: controller 23, no latch,
// indicator 55, and it ends a latch first.
struct Action {
    int controller;
    bool latches;        // sets latchedKey and sustains
    Indicates indicator; // re-evaluated with the key
    bool endsLatch;      // a latched action gets CC54 first
};

// Keys 72 .. 84 (and 24 .. 36, which act like the key 48 above).
constexpr Action kActions[] = {
    {16, true, k55, false},   {18, true, kNone, true},   {17, true, k55, false},  {23, false, k55, true},
    {22, false, k55, true},   {24, false, kNone, true},  {20, true, kNone, true}, {25, false, kNone, true},
    {21, true, kNone, true},  {26, false, kNone, true},  {29, false, k57, true},  {27, false, kNone, true},
    {28, false, kNone, true},
};

// The action of a key of either zone; keys 37 .. 39 act like 82.
const Action* actionOf(int key) noexcept
{
    // Keys 37 .. 39 all take key 82's row; other lower-zone keys shift up four octaves, e.g. 30
    // becomes 78 (controller 20, latching).
    if (key >= 37 && key <= 39)
        key = 82;
    else if (key >= 24 && key <= 36)
        key += 48;
    // Keys above 84 and keys outside both zones get null; actionKeyDown then only marks the key
    // held and drops the latch flag.
    return key >= 72 && key <= 84 ? &kActions[key - 72] : nullptr;
}

} // namespace

// Parameter ids 65535 and 65536; everything else returns to nothing held, indicators off, nothing
// latched and no linked detector until attachService links one.
void Plekto2KeyswitchModule::setUp(std::istream&)
{
    onOff.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 9);
    holdPedalBehaviour.init(65536, 0, "hold_pedal_behaviour", "Hold Chord", "Alt Strum", nullptr);
    registerParameter(&onOff);
    registerParameter(&holdPedalBehaviour);
    latchedKey_ = 72;
    indicator55_.on = indicator57_.on = false;
    heldActionKeys_.fill(0);
    pedalDown_ = false;
    actionLatched_ = false;
    linkedChordDetector_ = nullptr;
    setAllPortsCarryEvents();
}

bool Plekto2KeyswitchModule::attachService(int kind, ServiceArguments& arguments)
{
    // Only a DSP-factory service links a detector; its first argument is the module to follow.
    if (kind != kServiceDspFactory)
        return false;
    CModule* linked = arguments.next<CModule*>();
    constexpr const char* kDetector = Plekto2ChordDetectorModule::kTypeName;
    // A prefix compare on the type name; a null module, a null name or another type leaves the
    // current link as it is and returns false.
    if (!linked || !linked->typeName || std::strncmp(linked->typeName, kDetector, std::strlen(kDetector)) != 0)
        return false;
    // The cast rests on the type name test above.
    linkedChordDetector_ = static_cast<const Plekto2ChordDetectorModule*>(adaptedModule(linked));
    return true;
}

void Plekto2KeyswitchModule::parameterChanged(int parameterId, int cause)
{
    // Acts only when the setting was loaded or set by message, sending at time 0 on output 1: Hold
    // Chord (0) resends the pedal's present state, Alt Strum releases a pressed pedal, since in
    // that mode CC64 is held back.
    if (parameterId != holdPedalBehaviour.getIndex() || (cause != kChangeLoaded && cause != kChangeMessage))
        return;
    MidiEventList* out = outputEvents(1);
    if (!out)
        return;
    if (holdPedalBehaviour.getPosition() == 0)
        out->add(0, 0xB0, 64, pedalDown_ ? 127 : 0);
    else if (pedalDown_)
        out->add(0, 0xB0, 64, 0);
}

void Plekto2KeyswitchModule::process(int n)
{
    // Both buffers are rebuilt each block; all of main_ goes out before actions_, so actions
    // follow the other events of their time.
    main_.clear();
    actions_.clear();
    if (const MidiEventList* in = inputEvents(1)) {
        copyEvents(input_, *in);
        // Events stamped at or after n are not handled in this block.
        input_.putKeyswitchNotesFirst();
        for (std::size_t i = 0; i < input_.count && input_.events[i].time < static_cast<uint32_t>(n); ++i)
            handle(input_.events[i]);
    }
    if (MidiEventList* out = outputEvents(1)) {
        for (std::size_t i = 0; i < main_.count; ++i)
            out->addEvent(main_.events[i]);
        for (std::size_t i = 0; i < actions_.count; ++i)
            out->addEvent(actions_.events[i]);
    }
}

bool Plekto2KeyswitchModule::isActionKey(const MidiEvent& e) const noexcept
{
    // Action keys are player-channel note events with a table note, in 24 .. 39 or 72 and up; a
    // linked detector in Keyboard mode (0) makes none of them action keys.
    if (!isPlayerChannel(e) || !isNoteEvent(e) || !hasTableNote(e))
        return false;
    if (e.data1 < 72 && (e.data1 < 24 || e.data1 > 39))
        return false;
    return !linkedChordDetector_ || linkedChordDetector_->playingMode() != 0;
}

void Plekto2KeyswitchModule::handle(const MidiEvent& e) noexcept
{
    const bool player = isPlayerChannel(e);
    // Player expression is moved to the guitar event channel even while the module is off.
    if (player && isPlayerExpression(e, 0, 15)) {
        main_.addEvent(moved(e, guitar_midi::kGuitarEventChannel));
        return;
    }
    // Off: every other event passes unchanged.
    if (onOff.getPosition() == 0) {
        main_.addEvent(e);
        return;
    }
    const bool note = isNoteEvent(e);
    if (isActionKey(e)) {
        if (isNoteOnEvent(e))
            actionKeyDown(e.time, e.data1, e.data2);
        else
            actionKeyUp(e.time, e.data1);
    } else if (player && note && e.data1 < guitar_midi::kKeyswitchNoteCount) {
        // Player notes below the keyswitch count go to the keyswitch channel; other notes and poly
        // aftertouch below 40 are dropped.
        main_.addEvent(moved(e, guitar_midi::kKeyswitchChannel));
    } else if (note || (e.status & 0xF0) == 0xA0) {
        if (e.data1 >= 40)
            main_.addEvent(e);
    } else if (player && isControlChange(e, 64)) {
        // The pedal state is tracked in both modes so parameterChanged can resend it; in Alt Strum
        // the CC64 itself is withheld.
        pedalDown_ = e.data2 != 0;
        if (holdPedalBehaviour.getPosition() == 0)
            main_.addEvent(e);
    } else {
        main_.addEvent(e);
        // All notes or sound off forgets every held action key, ends a latched action, refreshes
        // both indicators and also goes out as a keyswitch-channel copy.
        if (isAllNotesOrSoundOff(e)) {
            heldActionKeys_.fill(0);
            if (actionLatched_)
                addAction(&actions_, e.time, guitar_midi::kEndOfAction, 0);
            updateIndicators(e.time);
            main_.addEvent(keyswitchChannelCopy(e));
        }
    }
}

void Plekto2KeyswitchModule::updateIndicators(uint32_t t) noexcept
{
    indicator55_.update(anyHeld(heldActionKeys_, kIndicator55Keys), &actions_, t);
    indicator57_.update(anyHeld(heldActionKeys_, kIndicator57Keys), &actions_, t);
}

void Plekto2KeyswitchModule::actionKeyDown(uint32_t t, int key, int velocity) noexcept
{
    // Marked held before the indicators are evaluated, so this key counts in anyHeld.
    heldActionKeys_[static_cast<std::size_t>(key)] = 1;
    const Action* a = actionOf(key);
    if (!a) {
        actionLatched_ = false;
        return;
    }
    // An endsLatch action first ends a still-latched action, before its own controller goes out.
    if (a->endsLatch && actionLatched_)
        addAction(&actions_, t, guitar_midi::kEndOfAction, 0);
    if (a->indicator == k55)
        indicator55_.update(anyHeld(heldActionKeys_, kIndicator55Keys), &actions_, t);
    else if (a->indicator == k57)
        indicator57_.update(anyHeld(heldActionKeys_, kIndicator57Keys), &actions_, t);
    if (a->latches)
        latchedKey_ = static_cast<uint32_t>(key);
    // The controller carries the key's velocity; the latch flag stays set only for latching
    // actions, e.g. key 72 (controller 16) latches, key 75 (controller 23) does not.
    addAction(&actions_, t, a->controller, velocity);
    actionLatched_ = a->latches;
}

void Plekto2KeyswitchModule::actionKeyUp(uint32_t t, int key) noexcept
{
    heldActionKeys_[static_cast<std::size_t>(key)] = 0;
    if (const Action* a = actionOf(key)) {
        // Only releasing the key that set the latch ends it, and only while still latched; e.g.
        // pressing 73 after 72 moves the latch to 73, so 72's release sends nothing.
        if (a->latches && latchedKey_ == static_cast<uint32_t>(key) && actionLatched_)
            addAction(&actions_, t, guitar_midi::kEndOfAction, 0);
        if (a->indicator == k55)
            indicator55_.update(anyHeld(heldActionKeys_, kIndicator55Keys), &actions_, t);
        else if (a->indicator == k57)
            indicator57_.update(anyHeld(heldActionKeys_, kIndicator57Keys), &actions_, t);
    }
    // Every release clears the latch flag, so a later endsLatch key sends no end-of-action.
    actionLatched_ = false;
}

CModule* create_plekto_2_keyswitch(const char* line) noexcept
{
    return createAdaptedModule<Plekto2KeyswitchModule>(Plekto2KeyswitchModule::kTypeName, line);
}

} // namespace qel
