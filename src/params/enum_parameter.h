// EnumParameter: a choice among labelled entries, stored as a whole number 0 .. count − 1.
#pragma once

#include "params/parameter_t.h"

#include <string>
#include <vector>

namespace qel {

class EnumParameter : public Parameter_T<LinearDriver, ParameterIntValue> {
public:
    std::vector<std::string> labels;

    // The labels follow the name as zero-terminated texts, ended by a null pointer; they are
    // appended to the label list. A default outside the list chooses the last label.
    void init(int newIndex, int defaultValue, const char* newName, ...) __attribute__((sentinel));
    void initWithLabels(int newIndex, unsigned defaultValue, const char* newName,
                        const std::vector<std::string>& newLabels);

    std::string getDisplayText() const override;

    Parameter* clone() const override { return new EnumParameter(*this); }
    Parameter* cloneAs(int newIndex, const char* newName) const override;

private:
    void finishLabels(int newIndex, unsigned defaultValue, const char* newName);
};

} // namespace qel
