// GuitarCabinet2Module ("guitar_cabinet_2"): one speaker with an open or closed back and a
// presence shelf.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/guitar/guitar_sections.h"
#include "params/enum_parameter.h"

namespace qel {

class GuitarCabinet2Module : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    EnumParameter onOff;          // "OnOff", id 65535
    EnumParameter openClosed;     // "OpenClosed", id 1: "Closed", "Open"
    ReflectionLine reflectionLine;
    RampedBiquad reflectionFilter; // 887 Hz one-pole low-pass, first-order form
    RampedBiquad lowCut;           // 96 Hz high-pass
    RampedBiquad presenceShelf;    // +12 dB above 6401 Hz
    RampedBiquad speakerLowpass;   // 3500 Hz low-pass
    RampedBiquad smoothingLowpass; // 3500 Hz one-pole low-pass, full form

    void setUp(std::istream& in) override;
    void process(int n) override;
    void reset() override;

private:
    void snapAll() noexcept;
};

CModule* create_guitar_cabinet_2(const char* line) noexcept;

} // namespace qel
