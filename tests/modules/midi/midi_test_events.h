// Event helpers of the MIDI module tests: events with their extra byte, and a readable print.
#pragma once

#include "voices/midi_module_rig.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qel::test {

// An event as a table row: time, status, data bytes and the extra byte the module sets.
inline MidiEvent evx(uint32_t t, int status, int d1, int d2, int extraByte)
{
    MidiEvent e = ev(t, status, d1, d2);
    e.extraByte = static_cast<uint8_t>(extraByte);
    return e;
}

inline std::string describe(const std::vector<MidiEvent>& events)
{
    std::string text;
    for (const MidiEvent& e : events) {
        char line[80];
        std::snprintf(line, sizeof line, "{t %u, %02X %u %u, x %u/%u} ", e.time, e.status, e.data1, e.data2,
                      e.extraByte, e.extraValue);
        text += line;
    }
    return text;
}

// Compares a module's output with the expected table and prints both when they differ.
#define EXPECT_EVENTS(actual, ...)                                                                      \
    do {                                                                                                \
        const std::vector<MidiEvent> expectedEvents_ = __VA_ARGS__;                                      \
        EXPECT_EQ(actual, expectedEvents_) << "got      " << ::qel::test::describe(actual) << "\nexpected "   \
                                           << ::qel::test::describe(expectedEvents_);                    \
    } while (0)

} // namespace qel::test
