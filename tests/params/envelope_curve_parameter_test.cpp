// EnvelopeCurveParameter: a "Lin"/"Exp" choice that behaves as its base and clones as one.
#include "params/envelope_curve_parameter.h"

#include <gtest/gtest.h>

#include <memory>

namespace qel {
namespace {

TEST(EnvelopeCurveParameter, ChoosesLikeAnEnumAndClonesAsOne)
{
    EnvelopeCurveParameter curve;
    // The label list ends at the null pointer, leaving two choices, and the parameter starts on
    // the second, Exp.
    curve.init(9, 1, "lin_expD", "Lin", "Exp", static_cast<const char*>(nullptr));
    EXPECT_EQ(curve.getIndex(), 9);
    EXPECT_STREQ(curve.getName(), "lin_expD");
    EXPECT_EQ(curve.getValue(), 1.0f);
    EXPECT_EQ(curve.getDisplayText(), "Exp");
    curve.setPosition(5); // held to the last choice
    EXPECT_EQ(curve.getPosition(), 1);
    curve.setPosition(0);
    EXPECT_EQ(curve.getDisplayText(), "Lin");

    // Both clone paths must give a plain EnumParameter rather than the derived type, with the same
    // labels and the position 0 set above; only cloneAs changes the index.
    for (const bool renamed : {false, true}) {
        std::unique_ptr<Parameter> copy(renamed ? curve.cloneAs(12, "lin_exp_not_saved") : curve.clone());
        EXPECT_EQ(dynamic_cast<EnvelopeCurveParameter*>(copy.get()), nullptr);
        auto* choice = dynamic_cast<EnumParameter*>(copy.get());
        ASSERT_NE(choice, nullptr);
        EXPECT_EQ(choice->labels, curve.labels);
        EXPECT_EQ(choice->getPosition(), 0);
        EXPECT_EQ(choice->getIndex(), renamed ? 12 : 9);
    }
}

} // namespace
} // namespace qel
