// "passthrough": a plain record that copies each of its N inputs to the output of the same number.
#pragma once

namespace qel {

struct CModule;

// Construction line "rate buffer N name": N (0..kMaxPassthroughChannels) inputs and outputs.
// Null, with the engine diagnostic written, for a line it can't read.
CModule* create_passthrough(const char* constructionLine) noexcept;

constexpr int kMaxPassthroughChannels = 256;

} // namespace qel
