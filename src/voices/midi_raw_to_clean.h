// The MIDI cleanup ("midi_raw_to_clean"): a raw MIDI stream made clean: one channel or all, on
// channel 1, no double notes, no orphan note-offs, damper and all-notes-off turned into note-offs.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/enum_parameter.h"

#include <cstdint>

namespace qel {

struct MidiEventList;

class MidiRawToCleanModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "midi_raw_to_clean";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
    void parameterChanged(int id, int cause) override;
    void process(int n) override;

    // Value 0 passes every channel, k = 1 .. 15 MIDI channel index k - 1 only.
    EnumParameter channelChoice;

private:
    void releaseAll(MidiEventList* out, uint32_t time) noexcept;

    bool channelChanged_ = false;
    int appliedChoice_ = 0;
    uint8_t held_[128] = {};
    uint8_t sounding_[128] = {};
    bool sustain_ = false;
};

CModule* create_midi_raw_to_clean(const char* line) noexcept;

} // namespace qel
