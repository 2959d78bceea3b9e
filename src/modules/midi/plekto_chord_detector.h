// The chord detector ("plekto_chord_detector"): keys on channel 1 become a guitar chord on channels 1
// to 6; keyswitch notes on channel 8 force the chord mode and the root fret.
#pragma once

#include "modules/midi/chord_detector.h"

namespace qel {

class PlektoChordDetectorModule : public ChordDetectorModule {
public:
    static constexpr const char* kTypeName = "plekto_chord_detector";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    // The tables are read-only after their first build, so every instance shares the process's.
    PlektoChordDetectorModule();
};

} // namespace qel
