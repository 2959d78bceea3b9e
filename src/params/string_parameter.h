// StringParameter: a byte string carried through the parameter machinery; saved as hexadecimal.
#pragma once

#include "params/parameter.h"

#include <cstddef>
#include <string>

namespace qel {

// The content lives in value as raw bytes. The number views are inert, the display text is the
// value itself, and the saved form is the hex text built in the .cpp.
class StringParameter : public Parameter {
public:
    // Set by init or cloneAs and answered by getIndex.
    int index = 0;
    std::string name;
    std::string value; // may hold zero bytes

    void init(int newIndex, std::size_t capacity, const char* initialValue, const char* newName);

    int getIndex() const override { return index; }
    // The pointer stays valid only until name next changes.
    const char* getName() const override { return name.c_str(); }

    // A text has no number views.
    void setPosition(int) override {}
    int getPosition() const override { return 0; }
    void setValue(float) override {}
    float getValue() const override { return 0.0f; }
    void setPositionFloat(float) override {}
    float getPositionFloat() const override { return 0.0f; }

    std::string valueToString() const override;
    void valueFromString(const std::string& text) override;
    std::string getDisplayText() const override { return value; }

    Parameter* clone() const override { return new StringParameter(*this); }
    Parameter* cloneAs(int newIndex, const char* newName) const override;

    // Answers true so callers can tell this parameter from numeric ones; getStringValue then hands
    // out direct, mutable access to value.
    bool isStringParameter() const override { return true; }
    std::string* getStringValue() override { return &value; }
    void setStringValue(const std::string& newValue) override { value = newValue; }
    // Null is taken as an empty string rather than being passed to std::string.
    void setStringValueCStr(const char* newValue) override { value = newValue ? newValue : ""; }

    int getDisplayKind() const override { return 1; }

    // Virtual, so a subclass can change how raw bytes are taken in.
    virtual void setStringValueBytes(const void* bytes, std::size_t count);
};

} // namespace qel
