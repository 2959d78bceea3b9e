// The second-generation keyswitch module ("plekto_2_keyswitch"): splits the keyboard into keyswitch
// notes, two zones of strumming actions and the guitar's keys, all on its first output, the actions
// after the other events of their time; a linked chord detector in Keyboard mode turns the action
// zones back into keys.
#pragma once

#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/midi/keyswitch_events.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

class Plekto2ChordDetectorModule;

class Plekto2KeyswitchModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_2_keyswitch";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 2;

    Parameter_T<LinearDriver, ParameterIntValue> onOff; // 65535 "on_off"
    EnumParameter holdPedalBehaviour;                  // 65536 "hold_pedal_behaviour"

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

private:
    void handle(const MidiEvent& e) noexcept;
    bool isActionKey(const MidiEvent& e) const noexcept;
    void actionKeyDown(uint32_t t, int key, int velocity) noexcept;
    void actionKeyUp(uint32_t t, int key) noexcept;
    void updateIndicators(uint32_t t) noexcept;

    MidiEventList input_;
    MidiEventList main_;
    MidiEventList actions_;
    uint32_t latchedKey_ = 72;
    keyswitch::Indicator indicator55_{guitar_midi::kBassKeyHeld};
    keyswitch::Indicator indicator57_{guitar_midi::kLeftHandMuteKeyHeld};
    keyswitch::HeldKeys heldActionKeys_{};
    bool pedalDown_ = false;
    bool actionLatched_ = false;
    const Plekto2ChordDetectorModule* linkedChordDetector_ = nullptr;
};

CModule* create_plekto_2_keyswitch(const char* line) noexcept;

} // namespace qel
