// The string mapper ("plekto_string_mapper"): a MIDI-in, MIDI-out companion of the guitar MIDI to
// control module whose output stays empty.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"

namespace qel {

class PlektoStringMapperModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_string_mapper";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    void setUp(std::istream&) override { setAllPortsCarryEvents(); }
    void process(int) override {}
};

} // namespace qel
