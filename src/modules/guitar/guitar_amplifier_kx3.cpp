// GuitarAmplifierKx3Module: the amplifier's parameters with the three-way channel choice.
#include "modules/guitar/guitar_amplifier_kx3.h"

#include "modular/adapters.h"

namespace qel {

void GuitarAmplifierKx3Module::setUp(std::istream&)
{
    onOff.init(65535, 1, "OnOff", "Off", "On", nullptr);
    channel.init(1, 0, "Channel", "Normal", "Bright", "Hot", nullptr);
    setUpAmplifier(2, false);
}

CModule* create_guitar_amplifier_kx3(const char* line) noexcept
{
    return createAdaptedModule<GuitarAmplifierKx3Module>("guitar_amplifier_kx3", line);
}

} // namespace qel
