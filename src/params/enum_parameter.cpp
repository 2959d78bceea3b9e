// EnumParameter: label list set-up and the label shown for the choice.
#include "params/enum_parameter.h"

#include <cstdarg>

namespace qel {

void EnumParameter::init(int newIndex, int defaultValue, const char* newName, ...)
{
    va_list args;
    va_start(args, newName);
    // Stops at the null pointer, which the sentinel attribute asks callers to pass.
    while (const char* label = va_arg(args, const char*))
        labels.emplace_back(label);
    va_end(args);
    finishLabels(newIndex, static_cast<unsigned>(defaultValue), newName);
}

void EnumParameter::initWithLabels(int newIndex, unsigned defaultValue, const char* newName,
                                   const std::vector<std::string>& newLabels)
{
    // Passing this object's own label list back in keeps it instead of assigning it to itself.
    if (&newLabels != &labels)
        labels = newLabels;
    finishLabels(newIndex, defaultValue, newName);
}

void EnumParameter::finishLabels(int newIndex, unsigned defaultValue, const char* newName)
{
    // An empty list gets one label, so count - 1 cannot wrap to the largest unsigned value.
    if (labels.empty())
        labels.emplace_back("Default");
    const unsigned count = static_cast<unsigned>(labels.size());
    // Compared as unsigned: a negative default counts as too large.
    const unsigned chosen = defaultValue < count ? defaultValue : count - 1;
    Parameter_T::init(newIndex, 0.0f, static_cast<float>(count - 1), static_cast<float>(chosen), newName, 0);
}

std::string EnumParameter::getDisplayText() const
{
    const int choice = truncateToInt(getDisplayValue());
    // An out-of-range or negative choice shows the last label: three labels and a value of 5 show
    // labels[2].
    if (choice < 0 || static_cast<size_t>(choice) >= labels.size())
        return labels.empty() ? std::string() : labels.back();
    return labels[static_cast<size_t>(choice)];
}

Parameter* EnumParameter::cloneAs(int newIndex, const char* newName) const
{
    auto* copy = new EnumParameter(*this);
    copy->setIdentity(newIndex, newName);
    return copy;
}

} // namespace qel
