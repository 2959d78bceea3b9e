// The auto-chord module ("plekto_auto_chord"): in the Guitarist and Loops playing modes the keys of
// the chord zone become a full chord on channel 1, sounded at the strum keys; in the Keyboard mode
// everything passes and only the held keys are tracked.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/enum_parameter.h"

#include <cstdint>

namespace qel {

struct MidiEvent;
struct MidiEventList;

class PlektoAutoChordModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_auto_chord";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    enum PlayingMode { kKeyboard = 0, kGuitarist = 1, kLoops = 2 };
    enum ChordMode { kMovableRoot = 0, kMovableLowest, kOpenRoot, kOpenLowest, kDropLowest, kPowerchord };

    // The strum-key zone's ends (note 37 between the zones is no key at all).
    static constexpr int minAutoChordNote() noexcept { return 24; }
    static constexpr int maxAutoChordNote() noexcept { return 84; }

    EnumParameter playingMode; // 100 "playing_mode"
    EnumParameter chordMode;   // 101 "chord_mode"
    EnumParameter rootPosition; // 102 "root_position": the fret of the movable shapes, 0 = 1st
    EnumParameter autoStrum;   // 103 "auto_strum"

    void setUp(std::istream& in) override;
    void process(int n) override;

    bool immediateRefresh() const noexcept { return immediateRefresh_; }

protected:
    bool immediateRefresh_ = false;

private:
    using NoteTable = uint8_t[128];

    void changePlayingMode(int mode) noexcept;
    void processKeyboard(const MidiEvent& e) noexcept;
    void processGuitar(MidiEvent e) noexcept;
    void decideAfterChordKey(const MidiEvent& e, double time) noexcept;
    void buildPlaceEmit(const MidiEvent& e, double time, bool force) noexcept;
    void emitEmpty(const MidiEvent& e, double time) noexcept;

    void buildChord(NoteTable& target, const MidiEvent& event) noexcept;
    MidiEvent placeChordVoicing(NoteTable& target, const MidiEvent& event) const noexcept;
    void emitChord(const NoteTable& target, const MidiEvent& event, double time, bool force) noexcept;

    void send(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) noexcept;
    void pass(const MidiEvent& e) noexcept;

    MidiEventList* out_ = nullptr; // the output list while process runs
    int cachedPlayingMode_ = 0;
    NoteTable chordInput_ = {};    // velocity of each key that counts for the chord
    NoteTable keysDown_ = {};      // velocity of each key physically down
    NoteTable soundingNotes_ = {}; // velocity of each chord note sent on and not yet off
    double pressTimes_[128] = {};
    uint8_t pedalValue_ = 0;
    bool chordByRule_ = false;
    uint8_t lastVelocity_ = 0;
    double lastChordTime_ = 0.0;
    double sampleClock_ = 0.0;
    int32_t keysDownCount_ = 0;
    bool restartPending_ = false;
    bool releaseBeforeStrum_ = false;
};

CModule* create_plekto_auto_chord(const char* line) noexcept;

} // namespace qel
