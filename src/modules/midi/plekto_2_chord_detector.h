// The second-generation chord detector ("plekto_2_chord_detector"): the chord detector with the
// playing modes Keyboard, Guitarist and Loops and three chord tables of its own.
#pragma once

#include "modules/midi/chord_detector.h"

namespace qel {

class Plekto2ChordDetectorModule : public ChordDetectorModule {
public:
    static constexpr const char* kTypeName = "plekto_2_chord_detector";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    using TableBuilder = void (*)(ChordTable&);
    struct TableBuilders {
        TableBuilder general = buildGeneralChordTable;
        TableBuilder open = buildOpenChordTable;
        TableBuilder movable = buildMovableChordTable;
    };

    // Builds the three tables in order; when one cannot be built, those built so far are emptied
    // and the failure passes on, so that the creator makes no record.
    Plekto2ChordDetectorModule();
    explicit Plekto2ChordDetectorModule(const TableBuilders& builders);

    // The playing mode the linked strummers and keyswitch modules follow: 0 Keyboard, 1 Guitarist,
    // 2 Loops.
    int playingMode() const noexcept { return playingModeParameter.getPosition(); }

    const ChordTable& generalTable() const noexcept { return generalTable_; }
    const ChordTable& openTable() const noexcept { return openTable_; }
    const ChordTable& movableTable() const noexcept { return movableTable_; }

private:
    ChordTable generalTable_;
    ChordTable openTable_;
    ChordTable movableTable_;
};

CModule* create_plekto_2_chord_detector(const char* line) noexcept;

} // namespace qel
