// LinearIntParameter: keeps an inner linear parameter on whole numbers.
#include "params/linear_int_parameter.h"

#include <cmath>

namespace qel {

// The inner parameter gets a null name, so its own name stays empty and only this wrapper's name
// is reported. It is given the same index and display kind. The closing settle() cuts a fractional
// default to a whole number; for example, a default of 2.7 is stored as 2.
void LinearIntParameter::init(int newIndex, float min, float max, float defaultValue, const char* newName,
                              int displayKind)
{
    index = newIndex;
    name = newName ? newName : "";
    inner.init(newIndex, min, max, defaultValue, nullptr, displayKind);
    settle();
}

void LinearIntParameter::settle() noexcept
{
    // Copy the position before the inner value is rewritten, because the write-back below moves
    // the inner position; getPosition reads this copy.
    positionCopy = inner.getPositionFloat();
    value = truncateToInt(inner.getValue());
    // Writing the whole number back keeps the inner normalised value and position in line with
    // what getValue reports.
    inner.setValue(static_cast<float>(value));
}

void LinearIntParameter::setPosition(int p)
{
    inner.setPosition(p);
    settle();
}

void LinearIntParameter::setPositionFloat(float p)
{
    inner.setPositionFloat(p);
    settle();
}

void LinearIntParameter::setValue(float v)
{
    // std::trunc cuts toward zero, so 3.9 becomes 3 and -3.9 becomes -3 before the inner parameter
    // sees the value.
    inner.setValue(std::trunc(v));
    settle();
}

std::string LinearIntParameter::valueToString() const { return savedNumberText(static_cast<float>(value)); }

void LinearIntParameter::valueFromString(const std::string& text) { setValue(readSavedNumber(text)); }

// The copy carries the inner parameter unchanged, including its empty name and its curve.
Parameter* LinearIntParameter::cloneAs(int newIndex, const char* newName) const
{
    auto* copy = new LinearIntParameter(*this);
    copy->index = newIndex;
    copy->name = newName ? newName : "";
    return copy;
}

} // namespace qel
