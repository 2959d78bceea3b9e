// "tube": an input signal coloured by one air column, a cylinder with the source at its left end
// and the listening point at its closed or open right end.
#pragma once

#include "modules/wave_guide/resonator.h"

#include <cstdint>

namespace qel {

// The longest cylinder a line may ask for, in metres.
inline constexpr float kMaxTubeLength = 1000.0f;

// Whether a radius and a length read from a line can build a cylinder.
bool usable_tube_radius(float radius) noexcept;
bool usable_tube_length(float length) noexcept;

// Lays cylinders "init1" .. "init<count>" in series (radius i at both ends of cylinder i), joined
// by two-port junctions; a pressure input at the left end of the first; at the right end of the
// last a closed end (endingType 0) or an open end (any other value) and an output that hears the
// wave the end sends back. Damping and crossfade 0, no configurations, one sample cursor each way.
bool build_tube_chain(t_resonator* resonator, const float* radii, const float* lengths, int count,
                      int endingType);

// The record of a tube module: checks the values read from its line, builds the chain and installs
// the block callback. Null (with the engine diagnostic) when a value is unusable or memory runs out.
CModule* create_tube_chain_module(const char* typeName, const char* line, float rate, int bufferSize,
                                  const float* radii, const float* lengths, int count, int endingType,
                                  const char* instanceName, BlockCallback process) noexcept;

// "rate buffer radius length ending name": one input, one output. Null (with the engine
// diagnostic) for a line it can't use.
CModule* create_tube(const char* line) noexcept;
void tube_process(CModule* record, int n);

} // namespace qel
