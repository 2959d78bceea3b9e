// The sort keyswitch ("plekto_sort_keyswitch"): notes outside the chord range 40 .. 71 follow the
// other events of their time.
#pragma once

#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/standard_module.h"

namespace qel {

class PlektoSortKeyswitchModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_sort_keyswitch";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
    void process(int n) override;

private:
    MidiEventList early_;
    MidiEventList late_;
};

CModule* create_plekto_sort_keyswitch(const char* line) noexcept;

} // namespace qel
