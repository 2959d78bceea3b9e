// EnvelopeCurveParameter: the "Lin"/"Exp" choice of an envelope stage's curve.
#pragma once

#include "params/enum_parameter.h"

namespace qel {

// A choice parameter under its own type, so envelope modules can tell their curve switches from
// other choices; it behaves exactly as its base, and a clone is a plain EnumParameter.
class EnvelopeCurveParameter : public EnumParameter {};

} // namespace qel
