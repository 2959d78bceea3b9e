// A host's floating-point mode as the audio-entry tests set it before calling in, the checks of
// what the plug-in ran with and handed back, and a probe of whether the thread keeps subnormals.
#pragma once

#include "platform/floating_point_mode.h"

#include <cfloat>
#include <cstdint>

namespace qel::test {

#if defined(__x86_64__) || defined(__i386__)
inline constexpr uint32_t kRoundingBits = 0x6000u;       // MXCSR RC
inline constexpr uint32_t kRoundTowardZero = 0x6000u;
inline constexpr uint32_t kExceptionFlagBits = 0x003Fu;  // the sticky flags
inline constexpr uint32_t kInexactFlag = 0x0020u;
#elif defined(__aarch64__)
inline constexpr uint32_t kRoundingBits = 0x00C00000u;   // FPCR RMode
inline constexpr uint32_t kRoundTowardZero = 0x00C00000u;
inline constexpr uint32_t kExceptionFlagBits = 0u;       // kept in FPSR, not FPCR
inline constexpr uint32_t kInexactFlag = 0u;
#else
inline constexpr uint32_t kRoundingBits = 0u;
inline constexpr uint32_t kRoundTowardZero = 0u;
inline constexpr uint32_t kExceptionFlagBits = 0u;
inline constexpr uint32_t kInexactFlag = 0u;
#endif

// A host that keeps subnormal numbers, rounds toward zero and has an inexact result pending: every
// part of it that the plug-in might touch differs from a plain thread's mode.
inline uint32_t unusualHostMode(uint32_t own) noexcept
{
    return (own & ~(kFlushDenormalsBits | kRoundingBits | kExceptionFlagBits)) | kRoundTowardZero | kInexactFlag;
}

// Sets the host's mode for the length of a call and puts the thread's own back afterwards, so that
// a failed expectation never leaves the test program rounding toward zero.
class HostModeScope {
public:
    explicit HostModeScope(uint32_t mode) noexcept : own_(floatingPointMode()) { setFloatingPointMode(mode); }
    ~HostModeScope() { setFloatingPointMode(own_); }
    HostModeScope(const HostModeScope&) = delete;
    HostModeScope& operator=(const HostModeScope&) = delete;

private:
    uint32_t own_;
};

// Computed at run time between volatile accesses, so that the compiler neither folds the product
// under its own mode nor moves it out of a scope that sets the mode.
inline float runtimeProduct(float a, float b) noexcept
{
    volatile float x = a, y = b;
    volatile float product = x * y;
    return product;
}

inline bool isSubnormal(float v) noexcept { return v != 0.0f && v > -FLT_MIN && v < FLT_MIN; }

// Whether the calling thread keeps subnormal numbers, as results and as operands: a test that
// runs code without flush-to-zero asserts this first, so that it cannot pass on a thread that
// flushes them.
inline bool subnormalsSurvive() noexcept
{
    const float result = runtimeProduct(FLT_MIN, 0.001f);
    return isSubnormal(result) && isSubnormal(runtimeProduct(result, 1.0f));
}

} // namespace qel::test
