// The chord detectors' test rig: a detector record fed by absolute sample times at 48 kHz, what it
// plays per string, and a probe that reaches the fingering builders and the voicing output directly.
#pragma once

#include "midi_test_events.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "modules/midi/chord_detector.h"
#include "modules/midi/plekto_2_chord_detector.h"
#include "modules/midi/plekto_chord_detector.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace qel {

// At 48 kHz a millisecond is 48 samples; the default window of 0.025 s is 1200.
constexpr uint32_t ms(int milliseconds) { return static_cast<uint32_t>(milliseconds) * 48; }

constexpr std::array<int, 6> kOpenNotes{64, 59, 55, 50, 45, 40};

inline CModule* (*const kDetectorFactories[])(const char*) = {create_plekto_chord_detector,
                                                             create_plekto_2_chord_detector};

struct DetectorRig : test::MidiModuleRig {
    explicit DetectorRig(CModule* (*factory)(const char*) = create_plekto_chord_detector,
                         const char* line = "48000 1024 chords")
        : MidiModuleRig(factory, line)
    {
    }
    ChordDetectorModule& detector() { return *static_cast<ChordDetectorModule*>(adaptedModule(module)); }
    bool second() const { return std::string(module->typeName) == "plekto_2_chord_detector"; }

    // Ids differ between the two generations.
    int chordModeId() const { return second() ? 101 : 4; }
    int autoStrumId() const { return second() ? 103 : 6; }
    int rootPositionId() const { return second() ? 102 : 7; }
    void chordMode(int mode) { message(chordModeId(), static_cast<float>(mode)); }
    void autoStrum(bool on) { message(autoStrumId(), on ? 1.0f : 0.0f); }

    void press(uint32_t t, int key, int velocity = 100) { send(test::ev(t, 0x90, key, velocity)); }
    void release(uint32_t t, int key) { send(test::ev(t, 0x80, key, 64)); }
    void cc(uint32_t t, int channel, int number, int value)
    {
        send(test::ev(t, 0xB0 + channel - 1, number, value));
    }
    void playTo(uint32_t t)
    {
        while (now < t)
            run(static_cast<int>(std::min<uint32_t>(kBlock, t - now)));
    }
    std::vector<MidiEvent> from(uint32_t t) const
    {
        std::vector<MidiEvent> tail;
        for (const MidiEvent& e : events(1))
            if (e.time >= t)
                tail.push_back(e);
        return tail;
    }
    std::vector<MidiEvent> at(uint32_t t) const
    {
        std::vector<MidiEvent> same;
        for (const MidiEvent& e : events(1))
            if (e.time == t)
                same.push_back(e);
        return same;
    }
    std::array<int, 6> strings() { return {stringNote(0), stringNote(1), stringNote(2), stringNote(3), stringNote(4), stringNote(5)}; }
    int stringNote(int s) { return detector().stringNote(s); }
    std::set<int> soundingPitchClasses()
    {
        std::set<int> classes;
        for (int note : strings())
            if (note >= 0)
                classes.insert(note % 12);
        return classes;
    }
    // The note of the highest-numbered sounding string.
    int lowestSounding()
    {
        for (int s = 5; s >= 0; --s)
            if (stringNote(s) >= 0)
                return stringNote(s);
        return -1;
    }
    const std::string& name() { return detector().chordNameText.value; }
    int code() { return static_cast<int>(detector().chordIntInfo.getValue()); }
};

// Note events the detector wrote for the strings, as (time, string, note, on).
inline MidiEvent noteOn(uint32_t t, int string, int note, int velocity) { return test::ev(t, 0x90 + string, note, velocity); }
inline MidiEvent noteOff(uint32_t t, int string, int note) { return test::ev(t, 0x80 + string, note, 64); }
inline MidiEvent guitarCc(uint32_t t, int number, int value) { return test::ev(t, 0xB6, number, value); }

// Reaches what the detector keeps to itself: the fingering builders and the output of a shape.
struct ChordDetectorProbe {
    ChordDetectorModule& d;

    using Frets = std::array<int, 6>;
    ChordDetectorModule::NoteSet noteSet(const std::vector<int>& notes) const
    {
        ChordDetectorModule::NoteSet set;
        for (int n : notes)
            set.notes[static_cast<std::size_t>(set.count++)] = n;
        set.computeMask();
        return set;
    }
    std::vector<int> reduce(const std::vector<int>& notes) const
    {
        auto set = noteSet(notes);
        ChordDetectorModule::reduceVoicing(set);
        return {set.notes.begin(), set.notes.begin() + set.count};
    }
    bool fourStrings(Frets& frets, const std::vector<int>& notes, bool drop = false) const
    {
        return d.buildFourStringFingering(frets, noteSet(notes), drop);
    }
    Frets power(const std::vector<int>& heldKeys, int& w) const
    {
        for (int key : heldKeys) {
            d.heldVelocity_[static_cast<std::size_t>(key)] = 100;
            ++d.heldCount_;
        }
        Frets frets;
        frets.fill(kMutedString);
        d.buildPowerFingering(frets, w, d.analyseHeldNotes());
        return frets;
    }
    void refreshDisplay() { d.updateFretDisplay(); }
    // Plays a shape into list at time t, as detectChord does after a detection.
    void play(MidiEventList& list, const ChordShape& shape, int offset, const ChordEntry* q = nullptr)
    {
        d.out_ = &list;
        d.playVoicing(0, 100, shape, offset, q);
        d.out_ = nullptr;
    }
};

} // namespace qel
