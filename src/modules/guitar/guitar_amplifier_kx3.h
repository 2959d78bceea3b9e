// GuitarAmplifierKx3Module ("guitar_amplifier_kx3"): the two-channel guitar amplifier with one
// three-way "Channel" choice: "Normal" (clean), "Bright" (clean with bite), "Hot" (lead).
#pragma once

#include "modules/guitar/guitar_amplifier.h"

namespace qel {

class GuitarAmplifierKx3Module : public GuitarAmplifierCore {
public:
    void setUp(std::istream& in) override;

protected:
    bool usesLeadChannel() const noexcept override { return channel.getPosition() >= 2; }
    bool biteOn() const noexcept override { return channel.getPosition() == 1; }
};

CModule* create_guitar_amplifier_kx3(const char* line) noexcept;

} // namespace qel
