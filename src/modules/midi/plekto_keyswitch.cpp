// The keyswitch module: zones of the keyboard, the sustained strumming actions with their latch,
// the bass-key indicator and the alternate strum by pedal or key 71.
#include "modules/midi/plekto_keyswitch.h"

#include "modular/adapters.h"

namespace qel {

namespace {

using namespace keyswitch;

// Key 71 is the lowest action key: holding it drives the alternate strum, while keys 72 to 84
// index kActions by key minus 72.
constexpr int kFirstActionKey = 71;
// While either key is held, indicator55_ is on; keys 76 and 77 are also the two rows marked
// indicator in kActions.
constexpr int kIndicator55Keys[] = {76, 77};

// One row per action key: on key down the controller goes to the actions output with the key's
// velocity, and a latching row stays sustained until kEndOfAction is sent for it.
struct Action {
    int controller; // 0: none
    bool latches;   // sets latchedKey and sustains
    bool indicator; // re-evaluates indicator 55 first
};

// Keys 72 .. 84.
constexpr Action kActions[] = {
    {16, true, false}, {18, true, false}, {17, true, false}, {19, true, false}, {22, false, true},
    {23, false, true}, {20, true, false}, {25, false, false}, {21, true, false}, {26, false, false},
    {29, false, false}, {27, false, false}, {28, false, false},
};

} // namespace

void PlektoKeyswitchModule::setUp(std::istream&)
{
    onOff.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 9);
    octaveUp.init(1, 0, "is_8va", "Std", "8va", nullptr);
    holdPedalBehaviour.init(2, 0, "hold_pedal_behaviour", "Hold Chord", "Alt Strum", nullptr);
    registerParameter(&onOff);
    registerParameter(&octaveUp);
    registerParameter(&holdPedalBehaviour);
    allNotesOffPending_ = false;
    latchedKey_ = 72;
    indicator55_.on = false;
    altStrum_.on = false;
    heldActionKeys_.fill(0);
    pedalDown_ = false;
    actionLatched_ = false;
    setAllPortsCarryEvents();
}

void PlektoKeyswitchModule::parameterChanged(int parameterId, int cause)
{
    // Notes already sent under the old transposition would get their note-offs on a different key,
    // so an all-notes-off is queued for the start of the next block.
    if (parameterId == octaveUp.getIndex() && cause == kChangeMessage) {
        allNotesOffPending_ = true;
    } else if (parameterId == holdPedalBehaviour.getIndex() && (cause == kChangeLoaded || cause == kChangeMessage)) {
        MidiEventList* main = outputEvents(1);
        // Hold Chord: from now on the pedal is passed, so its current state is re-sent to match
        // the output to the pedal as held.
        if (!altStrumMode()) {
            if (main)
                main->add(0, 0xB0, 64, pedalDown_ ? 127 : 0);
            return;
        }
        // Alt Strum: the pedal stops being passed, so a pedal held downstream is released here;
        // actions_ points at the second output only for this update, as process would set it.
        if (pedalDown_ && main)
            main->add(0, 0xB0, 64, 0);
        actions_ = outputEvents(2);
        updateAlternateStrum(0);
        actions_ = nullptr;
    }
}

void PlektoKeyswitchModule::process(int n)
{
    main_ = outputEvents(1);
    actions_ = outputEvents(2);
    // The queued all-notes-off goes out at time 0, ahead of every event of the block, and the held
    // action keys it silences are forgotten.
    if (allNotesOffPending_) {
        if (main_)
            main_->add(0, 0xB0, 123, 0);
        heldActionKeys_.fill(0);
        allNotesOffPending_ = false;
    }
    if (const MidiEventList* in = inputEvents(1)) {
        // The input list is read-only, so it is copied before being reordered; only events timed
        // inside the block are handled.
        copyEvents(input_, *in);
        input_.putKeyswitchNotesFirst();
        for (std::size_t i = 0; i < input_.count && input_.events[i].time < static_cast<uint32_t>(n); ++i)
            handle(input_.events[i]);
    }
    main_ = actions_ = nullptr;
}

void PlektoKeyswitchModule::handle(const MidiEvent& e) noexcept
{
    const auto pass = [this](const MidiEvent& event) {
        if (main_)
            main_->addEvent(event);
    };
    // Order matters: player expression moves to the guitar channel even while the module is off,
    // and with on_off at 0 everything else passes unchanged.
    const bool player = isPlayerChannel(e);
    if (player && isPlayerExpression(e, 1, 1)) {
        pass(moved(e, guitar_midi::kGuitarEventChannel));
        return;
    }
    if (onOff.getPosition() == 0) {
        pass(e);
        return;
    }
    const bool note = isNoteEvent(e);
    if (player && note && e.data1 >= kFirstActionKey && hasTableNote(e)) {
        actionKey(e);
    } else if (player && note && e.data1 < guitar_midi::kKeyswitchNoteCount) {
        pass(moved(e, guitar_midi::kKeyswitchChannel));
    } else if (note || (e.status & 0xF0) == 0xA0) {
        int key = e.data1;
        if (octaveUp.getPosition() == 1 && key <= 115)
            key += 12;
        if (key >= 40) {
            MidiEvent raised = e;
            raised.data1 = static_cast<uint8_t>(key);
            pass(raised);
        }
    } else if (player && isControlChange(e, 64)) {
        // In Alt Strum mode the pedal is consumed and only drives the alternate strum.
        pedalDown_ = e.data2 != 0;
        if (altStrumMode())
            updateAlternateStrum(e.time);
        else
            pass(e);
    } else {
        pass(e);
        // The held action keys are forgotten, any open latch is ended, both indicators are
        // re-evaluated from the cleared keys, and a copy goes to the keyswitch channel.
        if (isAllNotesOrSoundOff(e)) {
            heldActionKeys_.fill(0);
            if (actionLatched_)
                addAction(actions_, e.time, guitar_midi::kEndOfAction, 0);
            updateAlternateStrum(e.time);
            updateIndicator55(e.time);
            pass(keyswitchChannelCopy(e));
        }
    }
}

void PlektoKeyswitchModule::updateAlternateStrum(uint32_t t) noexcept
{
    altStrum_.update((pedalDown_ && altStrumMode()) || heldActionKeys_[kFirstActionKey], actions_, t);
}

void PlektoKeyswitchModule::updateIndicator55(uint32_t t) noexcept
{
    indicator55_.update(anyHeld(heldActionKeys_, kIndicator55Keys), actions_, t);
}

void PlektoKeyswitchModule::actionKey(const MidiEvent& e) noexcept
{
    if (isNoteOnEvent(e))
        actionKeyDown(e.time, e.data1, e.data2);
    else
        actionKeyUp(e.time, e.data1);
}

void PlektoKeyswitchModule::actionKeyDown(uint32_t t, int key, int velocity) noexcept
{
    heldActionKeys_[static_cast<std::size_t>(key)] = 1;
    // Key 71 and keys above 84 send no end-of-action for an open latch; they only leave nothing
    // latched.
    if (key == kFirstActionKey) {
        updateAlternateStrum(t);
        actionLatched_ = false;
        return;
    }
    if (key > 84) {
        actionLatched_ = false;
        return;
    }
    // Here key lies in 72..84; e.g. key 76 is row 4: controller 22, indicator, no latch.
    const Action& a = kActions[key - 72];
    if (a.latches)
        latchedKey_ = static_cast<uint32_t>(key);
    if (a.indicator)
        updateIndicator55(t);
    // Only one action is sustained at a time: an open latch is ended before the next action
    // starts.
    if (actionLatched_)
        addAction(actions_, t, guitar_midi::kEndOfAction, 0);
    addAction(actions_, t, a.controller, velocity);
    actionLatched_ = a.latches;
}

void PlektoKeyswitchModule::actionKeyUp(uint32_t t, int key) noexcept
{
    heldActionKeys_[static_cast<std::size_t>(key)] = 0;
    if (key >= 72 && key <= 84) {
        const Action& a = kActions[key - 72];
        // The end is sent only while this key still owns the latch; whichever action key is
        // released, nothing stays latched afterwards.
        if (a.latches && latchedKey_ == static_cast<uint32_t>(key) && actionLatched_)
            addAction(actions_, t, guitar_midi::kEndOfAction, 0);
        if (a.indicator)
            updateIndicator55(t);
    } else if (key == kFirstActionKey) {
        updateAlternateStrum(t);
    }
    actionLatched_ = false;
}

CModule* create_plekto_keyswitch(const char* line)
{
    return createAdaptedModule<PlektoKeyswitchModule>(PlektoKeyswitchModule::kTypeName, line);
}

} // namespace qel
