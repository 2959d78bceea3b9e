// The channel selector ("midi_channel_selector"): one MIDI channel, or all, moved to channel 1 with
// its notes counted so that a note struck twice is released once.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"

#include <cstdint>

namespace qel {

struct MidiEventList;
struct MidiEvent;

class MidiChannelSelector : public StandardModule {
public:
    static constexpr const char* kTypeName = "midi_channel_selector";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;
    static constexpr int kChannelId = 2;

    // "Channel": 0 passes every channel, 1 .. 16 that channel only.
    DirectParameter channel;

    void setUp(std::istream& in) override;
    void parameterChanged(int id, int cause) override;
    void process(int n) override;

private:
    void pass(MidiEventList* out, MidiEvent e) noexcept;

    // Notes on at the output, by note number: the output is one channel, so all inputs share them.
    int32_t notesOn_[128] = {};
    bool changePending_ = false;
};

CModule* create_midi_channel_selector(const char* line) noexcept;

} // namespace qel
