// The playing-mode keyswitch ("plekto_mode_keyswitch"): routes the keys to the guitar path
// (output 1) or the keyboard path (output 2) and, in "Loops", turns keys and chords into loop
// select, start and stop messages for the loop player (output 3).
#pragma once

#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/midi/midi_note_events.h"
#include "params/enum_parameter.h"

#include <array>
#include <cstdint>

namespace qel {

class PlektoModeKeyswitchModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_mode_keyswitch";
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 3;

    enum Mode { kKeyboard = 0, kGuitarist = 1, kLoops = 2 };

    EnumParameter playingMode; // 100 "playing_mode"

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int, int) override {}

private:
    void route(const MidiEvent& e) noexcept;
    void handleNote(MidiEvent e) noexcept;
    void handleOther(const MidiEvent& e) noexcept;
    int heldChordNotes() const noexcept;
    void start(uint32_t t) noexcept;
    void stop(uint32_t t) noexcept;

    int mode_ = kKeyboard;
    int lastPlayingMode_ = kKeyboard;
    std::array<uint8_t, kMidiNoteCount> heldNotes_{};
    bool pedalDown_ = false;
    bool keepPlaying_ = false;
    bool loopPlaying_ = false;
    bool gateHigh_ = false;
    MidiEventList* loops_ = nullptr; // output 3 while process runs
};

CModule* create_plekto_mode_keyswitch(const char* line) noexcept;

} // namespace qel
