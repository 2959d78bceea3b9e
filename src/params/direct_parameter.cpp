// Text forms and copies of the direct parameters.
#include "params/direct_parameter.h"

#include "params/display_text.h"

namespace qel {

// Truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
int DirectParameter::getPosition() const { return truncateToInt(value); }

std::string DirectParameter::valueToString() const { return savedNumberText(value); }

// Loading runs through the clamping setter, so a saved number outside min..max lands on the nearer
// bound.
void DirectParameter::valueFromString(const std::string& text) { setValue(readSavedNumber(text)); }

std::string DirectParameter::getDisplayText() const { return savedNumberText(getDisplayValue()); }

Parameter* DirectParameter::cloneAs(int newIndex, const char* newName) const
{
    auto* copy = new DirectParameter(*this);
    copy->index = newIndex;
    copy->name = newName ? newName : "";
    return copy;
}

// Reads the ramp's current value, so mid-ramp the position trails the target.
int DirectSmoothParameter::getPosition() const { return truncateToInt(ramp.current); }

std::string DirectSmoothParameter::valueToString() const { return savedNumberText(ramp.target); }

void DirectSmoothParameter::valueFromString(const std::string& text)
{
    ramp.jumpTo(readSavedNumber(text));
    // Raised even when the text matches the old target, unlike the setter.
    changed = true;
}

std::string DirectSmoothParameter::getDisplayText() const { return savedNumberText(getDisplayValue()); }

Parameter* DirectSmoothParameter::cloneAs(int newIndex, const char* newName) const
{
    auto* copy = new DirectSmoothParameter(*this);
    copy->index = newIndex;
    copy->name = newName ? newName : "";
    return copy;
}

} // namespace qel
