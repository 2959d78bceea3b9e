// The engine's one process-wide diagnostic text: refusals and allocation failures write it,
// nothing in the engine reads it back; tests and tools may.
#pragma once

#include <cstddef>

namespace qel {

constexpr std::size_t kDiagnosticSize = 256;

// printf-style, "C" locale, truncated to 255 characters. Never allocates.
void setEngineDiagnostic(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
const char* engineDiagnostic() noexcept;
void clearEngineDiagnostic() noexcept;

} // namespace qel
