// ScopedFlushDenormals: subnormal numbers count as zero inside the scope, and the caller's whole
// floating-point mode comes back however the scope ends.
#include "platform/floating_point_mode.h"
#include "support/floating_point_probe.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <stdexcept>

namespace qel {
namespace {

using test::HostModeScope;
using test::runtimeProduct;

float subnormal()
{
    const uint32_t bits = 0x00000400u; // about 1.4e-42
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

TEST(ScopedFlushDenormals, InsideSubnormalsAreZeroAndTheCallersModeComesBackWhole)
{
    if (kFlushDenormalsBits == 0u)
        GTEST_SKIP() << "no flush-to-zero control on this processor";
    // Outside the scope the processor keeps subnormal results and operands.
    ASSERT_TRUE(test::subnormalsSurvive());

    const uint32_t host = test::unusualHostMode(floatingPointMode());
    uint32_t inside = 0, after = 0;
    float flushedResult = 1.0f, flushedOperand = 1.0f;
    {
        HostModeScope scope(host);
        {
            const ScopedFlushDenormals flush;
            inside = floatingPointMode();
            flushedResult = runtimeProduct(FLT_MIN, 0.001f);
            flushedOperand = runtimeProduct(subnormal(), 1.0f);
        }
        after = floatingPointMode();
    }
    EXPECT_EQ(inside & kFlushDenormalsBits, kFlushDenormalsBits);
    EXPECT_EQ(inside & test::kRoundingBits, test::kRoundTowardZero); // the host's rounding stays
    EXPECT_EQ(flushedResult, 0.0f);
    EXPECT_EQ(flushedOperand, 0.0f);
    // Flushed and inexact results raised flags inside; the host sees only its own again.
    EXPECT_EQ(after, host);
}

TEST(ScopedFlushDenormals, NestedScopesAndAnExceptionEachRestoreTheModeTheyFound)
{
    const uint32_t host = test::unusualHostMode(floatingPointMode());
    uint32_t innerLeft = 0, afterThrow = 0;
    {
        HostModeScope scope(host);
        {
            const ScopedFlushDenormals outer;
            const uint32_t flushed = floatingPointMode();
            {
                const ScopedFlushDenormals inner;
            }
            innerLeft = floatingPointMode();
            EXPECT_EQ(innerLeft, flushed);
        }
        try {
            const ScopedFlushDenormals flush;
            throw std::runtime_error("a failing block");
        } catch (const std::exception&) {
            afterThrow = floatingPointMode();
        }
    }
    EXPECT_EQ(innerLeft & kFlushDenormalsBits, kFlushDenormalsBits);
    EXPECT_EQ(afterThrow, host);
}

} // namespace
} // namespace qel
