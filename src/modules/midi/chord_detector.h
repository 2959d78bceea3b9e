// The chord detector both guitar chord-detector types are built on: key gathering within a detection
// window, chord recognition and table search, the free fingering, the voicing output on channels 1 to
// 7 and the panel values.
#pragma once

#include "modular/standard_module.h"
#include "modules/midi/chord_table.h"
#include "modules/midi/guitar_midi.h"
#include "params/direct_parameter.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"
#include "params/string_parameter.h"

#include <array>
#include <cstdint>

namespace qel {

struct MidiEvent;
struct MidiEventList;

class ChordDetectorModule : public StandardModule {
public:
    enum ChordMode { kMovableRoot = 0, kMovableLowest, kOpenRoot, kOpenLowest, kDropLowest, kPowerchord };
    enum PlayingMode { kKeyboard = 0, kGuitarist = 1, kLoops = 2 };

    using FloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
    using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

    // Parameters, in the order the second generation constructs them.
    FloatParameter detectionTime;            // 1 "chord_detection_time", seconds
    EnumParameter chordMode;                 // 4 [101] "chord_mode"
    IntParameter autoHammerOn;               // 5 "auto_hammer_on": kept and saved, never read
    IntParameter autoStrum;                  // 6 [103] "auto_strum"
    EnumParameter rootPosition;              // 7 [102] "root_position": root fret - 1
    EnumParameter playingModeParameter;      // [100] "playing_mode", second generation only
    std::array<IntParameter, 6> displayString; // 20..25 "DisplayString0".."DisplayString5"
    IntParameter displayLowestFret;          // 26 "DisplayLowestFret"
    StringParameter chordNameText;           // 30
    EnumParameter chordOmitInfo;             // 31 "chord_omit_info"
    EnumParameter chordMatchingInfo;         // 32 "chord_matching_info"
    IntParameter rootPositionEnabled;        // 33
    FloatParameter chordIntInfo;             // 34 "chord_int_info", the packed chord code
    DirectParameter useRockOpenG;            // 40 "use_rock_open_g"

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

    // What the detector plays now: the note of each string index, -1 for a silent string.
    int stringNote(int string) const noexcept { return stringNote_[static_cast<std::size_t>(string)]; }

protected:
    // The tables are the caller's and outlive the detector.
    ChordDetectorModule(bool secondGeneration, const ChordTable* general, const ChordTable* open,
                        const ChordTable* movable) noexcept;

private:
    // The tests reach the fingering builders and the output of a given shape directly.
    friend struct ChordDetectorProbe;

    static constexpr int kStrings = guitar_midi::kStringCount;
    static constexpr int kNoOutputTime = -200000;

    // A set of keys folded into one octave above its bass (notes[0]).
    struct NoteSet {
        std::array<int, 12> notes{};
        int count = 0;
        int averageVelocity = 0;
        int intervalMask = 0;
        int bass() const noexcept { return notes[0]; }
        void insert(int note) noexcept;
        void computeMask() noexcept;
    };
    using Frets = std::array<int, kStrings>; // by string index; kMutedString = not played

    // Derived values.
    bool keyboardMode() const noexcept { return secondGeneration_ && mode_ == kKeyboard; }
    int effectiveChordMode() const noexcept;
    bool isLowestMode() const noexcept;
    bool openContext() const noexcept;
    int rootFret() const noexcept;
    bool autoStrumActive() const noexcept;
    int detectionWindow() const noexcept;
    int detectionDelay() const noexcept;
    static int openNote(int string) noexcept { return guitar_midi::kOpenStringNotes[static_cast<std::size_t>(string)]; }
    bool isHeld(int key) const noexcept { return key >= 40 && key < 128 && heldVelocity_[static_cast<std::size_t>(key)] != 0; }

    // Keys, pedal and window.
    void switchPlayingMode(int mode) noexcept;
    void handleEvent(const MidiEvent& e) noexcept;
    void pressKey(int key, int velocity, int t) noexcept;
    void releaseKey(int key, int t) noexcept;
    void releaseAllKeys(int t) noexcept;
    void setDamper(bool down, int t) noexcept;
    void startDetectionTimer() noexcept;
    void advanceDetectionTimer(int start, int length) noexcept;
    void hammerReturn(int key, int tr) noexcept;
    void oneStringLegatoRelease(int key, int tr) noexcept;

    // Recognition and search.
    NoteSet analyseHeldNotes() const noexcept;
    static NoteSet rerootNoteSet(const NoteSet& set, int bass) noexcept;
    void detectChord(int t) noexcept;
    struct Found {
        const ChordShape* shape = nullptr;
        int offset = 0;
        int bass = 0;
    };
    Found findShape(const NoteSet& s, const ChordEntry& entry, bool lowest, bool drop) const noexcept;
    bool entryCounts(const ChordEntry* entry, const NoteSet& s) const noexcept;
    void hideChord(int t) noexcept;

    // Free fingering.
    int stringForNote(int key) const noexcept;
    void buildFreeFingering(const NoteSet& s, int base, bool powerMode, int t) noexcept;
    void buildOneStringLegato(Frets& frets, int& w) noexcept;
    bool isPowerVoicing(const NoteSet& s) const noexcept;
    void buildPowerFingering(Frets& frets, int& w, const NoteSet& s) const noexcept;
    static void reduceVoicing(NoteSet& set) noexcept;
    bool buildFourStringFingering(Frets& frets, const NoteSet& t, bool drop) const noexcept;
    void buildKeyboardFingering(Frets& frets, int t) noexcept;
    void placeKeyboardNote(int key, int velocity, int t, Frets& frets) noexcept;
    void placeOnString(int p, int key, int t, Frets& frets, bool legato, int previous, int velocity) noexcept;
    void keyboardRelease(int key, int tr) noexcept;

    // Voicing output and display.
    void playVoicing(int t, int velocity, const ChordShape& shape, int offset, const ChordEntry* q) noexcept;
    void chooseBassStrings(const ChordShape& shape, const ChordEntry* q) noexcept;
    bool hasNoStrumAt(int t) const noexcept;
    void orderOutputEvents() noexcept;
    void updateFretDisplay() noexcept;
    void updateChordName(const ChordEntry* q, int keyBass, int mask) noexcept;
    void sendBassStrings(int string, int tr) noexcept;

    // Output helpers: t is relative to the block, never negative.
    void sendNote(int t, int string, int note, int velocity) noexcept;
    void sendController(int t, int number, int value) noexcept;
    void sendHeldBackStrum(int t) noexcept;
    void report(Parameter& p) noexcept { sendParameterToHost(&p); }

    const bool secondGeneration_;
    const ChordTable* general_;
    const ChordTable* open_;
    const ChordTable* movable_;

    MidiEventList* out_ = nullptr; // the output list while process runs
    int mode_ = kKeyboard;         // the playing mode the keys are handled under

    std::array<uint8_t, 128> heldVelocity_{};
    int heldCount_ = 0;
    std::array<bool, 128> placedOnString_{};
    std::array<int, kStrings> stringNote_{};
    int lastOutputTime_ = kNoOutputTime;
    int detectionTimer_ = 0;
    bool newChordPending_ = false;
    struct PendingStrum {
        int number = guitar_midi::kStrumDown;
        uint8_t value = 0;
        bool held = false;
    } pendingStrum_;
    bool strumArmed_ = false;
    bool lastOutputUnchanged_ = false;
    bool damperDown_ = false;
    int bassString_ = 5;
    int altBassString_ = 5;
    int altBassNote_ = 0;
    struct HammerState {
        bool active = false;
        int string = 0;
        int previous = 0;
        int velocity = 0;
    } hammer_;
    bool hammerNow_ = false;
    int hammerNowVelocity_ = 0;
    bool cc53Override_ = false;
    int cc53Value_ = 0;
    bool freeFingeringUsed_ = false;
    bool matched_ = false;
    ChordShape freeShape_;
    guitar_midi::KeyswitchNoteTable keyswitchNotes_{};
    bool rockOpenG_ = false;

    // The Keyboard playing mode's per-string state and the running clock in seconds.
    std::array<bool, kStrings> retrigger_{};
    std::array<bool, kStrings> legato_{};
    std::array<double, kStrings> lastOnTime_{};
    std::array<bool, kStrings> keyboardHammer_{};
    std::array<int, kStrings> keyboardHammerPrevious_{};
    std::array<int, kStrings> keyboardHammerVelocity_{};
    double clock_ = 0.0;
};

} // namespace qel
