// The value formatters as seen by scripts: the class QelValueFormatter and the table qelValueFormatters.
#pragma once

#include <lua.hpp>

namespace qel {

// Binds them once per state (guard global "__qel_value_formatters_initialized"):
// qelValueFormatters.get(name) answers the formatter (nil name: "generic linear"; an unknown name
// prints a line and answers the default one), qelValueFormatters.exists(name) whether it is
// registered, and formatter:SupportsStringToValue() whether it reads typed text.
void InitValueFormattersLua(lua_State* L);

} // namespace qel
