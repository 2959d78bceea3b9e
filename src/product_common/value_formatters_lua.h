// The value formatters as seen by scripts: the class QelValueFormatter and the table qelValueFormatters.
#pragma once

#include <lua.hpp>

namespace qel {

// Binds them once per state (guard global "__qel_value_formatters_initialized"):
// qelValueFormatters.get(name) answers the formatter (an unknown name prints a line and answers
// the default one), qelValueFormatters.exists(name) whether it is registered;
// formatter:ValueToString(value, minimum, maximum, factor) its text (at most 1023 bytes),
// formatter:StringToValue(text, value, minimum, maximum, factor) the value it reads, and
// formatter:SupportsStringToValue() whether it reads typed text. A binding that fails is reported
// on the standard error stream and left for a later call to retry.
void InitValueFormattersLua(lua_State* L);

} // namespace qel
