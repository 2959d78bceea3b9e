// ArrayParameter<T>: a named vector of records that rides along in a module's parameter list; its
// owner reads and writes the vector directly, and it has no number views or saved text.
#pragma once

#include "params/parameter.h"

#include <string>
#include <vector>

namespace qel {

template <class T>
class ArrayParameter : public Parameter {
public:
    int index = 0;
    std::string name;
    std::vector<T> values;

    int getIndex() const override { return index; }
    const char* getName() const override { return name.c_str(); }

    void setPosition(int) override {}
    int getPosition() const override { return 0; }
    void setValue(float) override {}
    float getValue() const override { return 0.0f; }
    void setPositionFloat(float) override {}
    float getPositionFloat() const override { return 0.0f; }

    std::string valueToString() const override { return {}; }
    void valueFromString(const std::string&) override {}
    std::string getDisplayText() const override { return {}; }

    Parameter* clone() const override { return new ArrayParameter(*this); }
    Parameter* cloneAs(int newIndex, const char* newName) const override
    {
        auto* copy = new ArrayParameter(*this);
        copy->index = newIndex;
        copy->name = newName ? newName : "";
        return copy;
    }

    int getDisplayKind() const override { return 1; }
};

extern template class ArrayParameter<int>;
extern template class ArrayParameter<float>;

} // namespace qel
