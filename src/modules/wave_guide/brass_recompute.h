// The brass's parameter-changed work and the computations it runs.
#pragma once

#include "modules/wave_guide/brass.h"

#include <cstddef>
#include <cstdint>

namespace qel {

void computeLipOscillator(BrassData& d) noexcept;
void computePitchBandPass(BrassData& d) noexcept;
void computeTransientLowPass(BrassData& d) noexcept;
void computeZetaDefault(BrassData& d) noexcept;
void computeK1Table(BrassData& d) noexcept;
void computeK2Table(BrassData& d) noexcept;
void brassParameterChanged(CModule* record, int id, int kind);

} // namespace qel

namespace qel::brass {

// LENGTH(v): milliseconds as whole samples, at least one so that its reciprocal stays finite.
int32_t lengthOf(const BrassData& d, double ms) noexcept;
double rampIncrement(const BrassData& d, double ms) noexcept;
// Shows a parameter's position on the panel.
void report(CModule* record, Parameter* p) noexcept;
// Sets a parameter's value without its parameter-changed work and shows its position.
void setAndReport(CModule* record, BrassData& d, int id, float value) noexcept;
// The lips retuned to frequency f, from their present delay and coefficients; nothing at a
// frequency the lips cannot take.
void lipSlide(BrassData& d, double f) noexcept;
// Remembers the delays at this rate behind the 44.1 kHz forms the record writes itself.
void keepOwnDelays(BrassData& d, size_t n, int tube, int reg) noexcept;

} // namespace qel::brass
