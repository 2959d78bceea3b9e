// The setters and getters run on the audio thread while a synth drains its messages: none of them
// may allocate.
#include "params/array_parameter.h"
#include "params/constant_power_mix_parameter.h"
#include "params/enum_parameter.h"
#include "params/linear_int_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/modulation_matrix_parameter.h"
#include "params/smooth_parameter.h"
#include "params/string_parameter.h"

#include "allocation_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ParameterSetters, NeverAllocate)
{
    // All construction and init happen before counting starts; inside the count run only setters,
    // getters and ramp steps.
    qel::Parameter_T<qel::LinearDriver, qel::ParameterFloatValue> linear;
    linear.init(1, 0, 1, 0, "a parameter name longer than a small string", 2);
    qel::Parameter_T<qel::LinearDriver, qel::ParameterIntValue> whole;
    whole.init(2, 0, 127, 0, "whole", 0);
    qel::Parameter_T<qel::QuadDriver, qel::ParameterFloatValue> quad;
    quad.init(3, 0, 1, 0, "quad", 1);
    qel::Parameter_T<qel::ExponentialDriver, qel::ParameterFloatZeroValue> zero;
    zero.init(4, 0.001f, 10, 0, "zero", 14);
    qel::SmoothParameter_T<qel::SquareDriver> smooth;
    smooth.init(5, 0, 1, 0, 16, "smooth", 1);
    qel::DirectParameter direct;
    direct.max = 1;
    qel::DirectSmoothParameter directSmooth;
    directSmooth.max = 1;
    directSmooth.ramp.length = 8;
    qel::LinearIntParameter linearInt;
    linearInt.init(6, -10, 30, 0, "int", 1);
    qel::ModulationMatrixParameter<10> amount;
    qel::EnumParameter choice;
    choice.init(7, 0, "choice", "One", "Two", "Three", nullptr);
    qel::StringParameter text;
    text.init(8, 16, "text", "text");
    qel::ConstantPowerMixParameter mix;
    mix.init(9, 0.5f, 1.0f, 32, "mix");
    qel::ArrayParameter<float> array;
    array.values.assign(8, 1.0f);
    qel::ModulatableParameter<qel::SmoothParameter_T<qel::ExponentialDriver>> modulated;
    modulated.init(10, 20, 20000, 440, 32, "cutoff", 3);
    modulated.installAutoModulator();

    // The companion is listed too, so its setters run on the same path.
    std::vector<qel::Parameter*> all = {&linear, &whole, &quad, &zero, &smooth, &direct, &directSmooth,
                                        &linearInt, &amount, &choice, &text, &mix, &array, &modulated,
                                        &modulated.modulation};

    allocation_counter::start();
    float sink = 0.0f;
    // Three rounds give each setter new arguments, so no call can return early on an unchanged
    // value.
    for (int round = 0; round < 3; ++round) {
        for (qel::Parameter* p : all) {
            p->setPosition(17 + round);
            p->setPositionFloat(64.5f + static_cast<float>(round));
            p->setValue(0.3f * static_cast<float>(round));
            // Advances each ramp the parameter exposes: getSmoothingKind gives how many there are,
            // state false is the first and true the second.
            for (int s = 0; s < 2; ++s)
                if (qel::LinearRamp* ramp = s < p->getSmoothingKind() ? p->getSmoothingState(s == 1) : nullptr)
                    sink += ramp->advance();
            // Summing into sink keeps every result in use, so none of the calls can be dropped.
            sink += p->getValue() + p->getDisplayValue() + p->getPositionFloat() + static_cast<float>(p->getPosition());
        }
    }
    EXPECT_EQ(allocation_counter::stop(), 0);

    // The counter itself sees allocations: copying the long name makes one.
    allocation_counter::start();
    // The name is longer than a string's inline buffer, so the copy must allocate, which shows
    // that the counter sees allocations at all.
    const std::string copied = linear.getName();
    EXPECT_GT(allocation_counter::stop(), 0);
    // Reads sink once more after the loops so that it stays in use.
    EXPECT_EQ(sink, sink);
}

} // namespace
