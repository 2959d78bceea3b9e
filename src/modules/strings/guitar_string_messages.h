// The guitar strings' message, panel-value, save, load and sample-rate callbacks.
#pragma once

#include "modular/module.h"

#include <istream>
#include <ostream>

namespace qel {

// Parameter changes by value or position, with the follow-up work each id asks for; the ids 90
// to 96 apply the offsets to their bases.
int handleGuitarMessage(CModule* record, ParameterMessage* message);
int guitarPanelValue(CModule* record, int id, ParameterMessage* out);
int saveGuitarString(CModule* record, std::ostream& out, const char* indent);
// Ends with the reset, as every load does.
int loadGuitarString(CModule* record, std::istream& in);
void setGuitarSampleRate(CModule* record, int rate) noexcept;

} // namespace qel
