// ConstantPowerMixParameter: mix, position and the two gain ramps kept together.
#include "params/constant_power_mix_parameter.h"

#include "params/display_text.h"
#include "platform/c_locale.h"

namespace qel {

namespace {

float clampUnit(float x) noexcept { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

} // namespace

// Both ramps get their length before jumping, so the gains start at rest. The value is clamped to
// 0..1, but the position uses the unclamped initialValue: initialValue 0.5 gives both gains
// gainOf(0.125) ≈ 0.853 and position 63.5.
void ConstantPowerMixParameter::init(int newIndex, float initialValue, float newMaximum, int length,
                                     const char* newName)
{
    index = newIndex;
    name = newName ? newName : "";
    gainA.length = length;
    gainB.length = length;
    value = clampUnit(initialValue);
    // gainB follows the mix and gainA its complement, each through d from 0 to 0.25, so value 0
    // leaves gainB at 0 and gainA at gainOf(0.25).
    gainB.jumpTo(gainOf(value / 4.0f));
    gainA.jumpTo(gainOf((1.0f - value) / 4.0f));
    position = 127.0f * initialValue;
    maximum = newMaximum;
}

void ConstantPowerMixParameter::setMix(float x) noexcept
{
    value = x;
    gainB.setTarget(gainOf(x / 4.0f));
    gainA.setTarget(gainOf(0.25f - x / 4.0f));
}

void ConstantPowerMixParameter::setValue(float v)
{
    float x = v < 0.0f ? 0.0f : (maximum < v ? maximum : v);
    x = clampUnit(x);
    setMix(x);
    // Without a positive maximum the position scale has no length; it stays at its start.
    if (!(maximum > 0.0f)) {
        position = 0.0f;
        return;
    }
    const float p = x * 127.0f / maximum;
    // With maximum 1 and x 0.5, p is 63.5 and is stored as 64, the same centre that getPosition
    // reports.
    position = (p >= 63.5f && p < 64.0f) ? 64.0f : p;
}

void ConstantPowerMixParameter::setPositionFloat(float p)
{
    // The centre step maps to exactly half the range, so position 64 gives a mix of 0.5 × maximum
    // rather than 64/127 ≈ 0.504 of it.
    const float n = (p > 63.5f && p <= 64.0f) ? 0.5f : p * kInverse127;
    position = p;
    setMix(clampUnit(n * maximum));
}

int ConstantPowerMixParameter::getPosition() const
{
    if (position >= 63.5f && position < 64.0f)
        return 64;
    return truncateToInt(position);
}

std::string ConstantPowerMixParameter::valueToString() const { return savedNumberText(value); }

void ConstantPowerMixParameter::valueFromString(const std::string& text)
{
    setValue(readSavedNumber(text));
    gainA.jumpTo(gainA.target);
    gainB.jumpTo(gainB.target);
}

std::string ConstantPowerMixParameter::getDisplayText() const
{
    return cFormat("%lld%%", truncateToLongLong(static_cast<double>(getDisplayValue() * 100.0f)));
}

Parameter* ConstantPowerMixParameter::cloneAs(int newIndex, const char* newName) const
{
    auto* copy = new ConstantPowerMixParameter(*this);
    copy->index = newIndex;
    copy->name = newName ? newName : "";
    return copy;
}

} // namespace qel
