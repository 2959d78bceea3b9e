// The keyswitch module ("plekto_keyswitch"): splits the player's keyboard into keyswitch notes on
// channel 8, strumming actions on channel 7 (its second output) and the guitar's keys on channel 1.
#pragma once

#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/midi/keyswitch_events.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

class PlektoKeyswitchModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_keyswitch";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 2;

    Parameter_T<LinearDriver, ParameterIntValue> onOff; // 65535 "on_off"
    EnumParameter octaveUp;                            // 1 "is_8va"
    EnumParameter holdPedalBehaviour;                  // 2 "hold_pedal_behaviour"

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;

private:
    void handle(const MidiEvent& e) noexcept;
    void actionKey(const MidiEvent& e) noexcept;
    void actionKeyDown(uint32_t t, int key, int velocity) noexcept;
    void actionKeyUp(uint32_t t, int key) noexcept;
    void updateAlternateStrum(uint32_t t) noexcept;
    void updateIndicator55(uint32_t t) noexcept;
    bool altStrumMode() const noexcept { return holdPedalBehaviour.getPosition() == 1; }

    MidiEventList input_;
    MidiEventList* main_ = nullptr;    // output 1 while process runs
    MidiEventList* actions_ = nullptr; // output 2 while process runs
    bool allNotesOffPending_ = false;
    uint32_t latchedKey_ = 72;
    keyswitch::Indicator indicator55_{guitar_midi::kBassKeyHeld};
    keyswitch::Indicator altStrum_{guitar_midi::kAlternateStrum};
    keyswitch::HeldKeys heldActionKeys_{};
    bool pedalDown_ = false;
    bool actionLatched_ = false;
};

} // namespace qel
