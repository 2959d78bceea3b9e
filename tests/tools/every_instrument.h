// What the test of every instrument-like type (every_instrument_test.cpp) plays, for the tests that
// leave those types to it.
#pragma once

#include <string_view>

namespace qel::tools {

// Whether the instrument test's table has a row of the type.
bool everyInstrumentPlays(std::string_view type);

} // namespace qel::tools
