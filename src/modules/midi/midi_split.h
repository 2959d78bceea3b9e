// The keyboard split ("midi_split"): one MIDI stream onto two layers, A below the split note and B
// from it up, with the pitch controller and the damper routed to either layer or both.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"

#include <cstdint>

namespace qel {

struct MidiEvent;
struct MidiEventList;

class MidiSplitModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "midi_split";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 2;

    DirectParameter noteSplit;                   // 0 "note_split": first note of layer B
    DirectParameter noteSplitOn;                 // 2 "note_split_on"
    DirectParameter pitchbendA;                  // 5 "pitchbend_a"
    DirectParameter pitchbendB;                  // 6 "pitchbend_b"
    DirectParameter damperA;                     // 7 "damper_a"
    DirectParameter damperB;                     // 8 "damper_b"
    DirectParameter layerAOn;                    // 9 "layer_a_on"
    DirectParameter layerBOn;                    // 10 "layer_b_on"
    DirectParameter pitchBendMidiInput;          // 11: 1 bend, 2 pressure, 3 .. 122 controller value - 3
    DirectParameter pitchBendMidiInputDirection; // 12: 2 rests at the centre, else at 0

    void setUp(std::istream& in) override;
    void parameterChanged(int id, int cause) override;
    void reset() override;
    void process(int n) override;

private:
    enum Pending { kPitchToA, kPitchToB, kDamperToA, kDamperToB, kPendingCount };

    // The resting value of the pitch controller, on channel 1 at time 0; nothing for mode 0 or an
    // unknown mode.
    static void addPitchRest(MidiEventList* out, int mode, bool centred) noexcept;
    static bool isPitchController(const MidiEvent& e, int mode) noexcept;

    bool pending_[kPendingCount] = {};
};

CModule* create_midi_split(const char* line) noexcept;

} // namespace qel
