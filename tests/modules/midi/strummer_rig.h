// The strummers' test rig: a strummer record fed by absolute sample times at 48 kHz unless its line
// says otherwise, the plucks it wrote, and a second-generation chord detector to link it to.
#pragma once

#include "chord_detector_rig.h"

#include "modular/adapters.h"
#include "modules/midi/plekto_2_chord_detector.h"
#include "modules/midi/plekto_2_strummer.h"
#include "modules/midi/strummer.h"

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <vector>

namespace qel {

struct Pluck {
    uint32_t time;
    int string;
    int value;
    bool operator==(const Pluck&) const = default;
};

inline void PrintTo(const Pluck& p, std::ostream* os)
{
    *os << "{t " << p.time << ", s " << p.string << ", v " << p.value << "}";
}

struct StrumRig : test::MidiModuleRig {
    explicit StrumRig(const char* line = "48000 1024 strum", CModule* (*factory)(const char*) = create_plekto_2_strummer)
        : MidiModuleRig(factory, line)
    {
    }
    StrummerModule& strummer() { return *static_cast<StrummerModule*>(adaptedModule(module)); }

    void action(uint32_t t, int number, int value) { send(guitarCc(t, number, value)); }
    // Holds the given strings with the open-string notes, as the chord detector would.
    void hold(uint32_t t, std::initializer_list<int> strings)
    {
        for (int s : strings)
            send(noteOn(t, s, kOpenNotes[static_cast<std::size_t>(s)], 100));
    }
    void keyswitch(uint32_t t, int note, bool down = true) { send(test::ev(t, down ? 0x97 : 0x87, note, down ? 100 : 64)); }
    void playTo(uint32_t t)
    {
        while (now < t)
            run(static_cast<int>(std::min<uint32_t>(kBlock, t - now)));
    }
    // The right-hand triggers that came out, in order.
    std::vector<Pluck> plucks() const
    {
        std::vector<Pluck> found;
        for (const MidiEvent& e : events(1))
            if (e.status == 0xB6 && e.data1 >= 30 && e.data1 <= 35)
                found.push_back({e.time, e.data1 - 30, e.data2});
        return found;
    }
    std::vector<uint32_t> pluckTimes() const
    {
        std::vector<uint32_t> times;
        for (const Pluck& p : plucks())
            times.push_back(p.time);
        return times;
    }
    std::vector<int> pluckStrings() const
    {
        std::vector<int> strings;
        for (const Pluck& p : plucks())
            strings.push_back(p.string);
        return strings;
    }
    std::vector<int> pluckValues() const
    {
        std::vector<int> values;
        for (const Pluck& p : plucks())
            values.push_back(p.value);
        return values;
    }
    // Note events on the string channels, from time t on.
    std::vector<MidiEvent> stringNotes(uint32_t t = 0) const
    {
        std::vector<MidiEvent> notes;
        for (const MidiEvent& e : events(1))
            if (e.time >= t && (e.status & 0xE0) == 0x80 && (e.status & 0x0F) < 6)
                notes.push_back(e);
        return notes;
    }
};

inline std::vector<uint32_t> evenlySpaced(uint32_t start, uint32_t step, int count)
{
    std::vector<uint32_t> times;
    for (int k = 0; k < count; ++k)
        times.push_back(start + static_cast<uint32_t>(k) * step);
    return times;
}

struct DetectorLink {
    CModule* record = create_plekto_2_chord_detector("48000 1024 chords");
    DetectorLink() = default;
    DetectorLink(const DetectorLink&) = delete;
    DetectorLink& operator=(const DetectorLink&) = delete;
    ~DetectorLink() { freeModuleRecord(record); }
    void mode(int m)
    {
        static_cast<Plekto2ChordDetectorModule*>(adaptedModule(record))->playingModeParameter.setValue(static_cast<float>(m));
    }
};

} // namespace qel
