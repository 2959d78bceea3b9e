// Parameter: the abstract adjustable quantity of a module, read and written in three views
// (value in its units, controller position 0..127, normalised 0..1).
#pragma once

#include "dsp/linear_ramp.h"

#include <string>

namespace qel {

class Parameter {
public:
    virtual ~Parameter() = default;

    virtual int getIndex() const = 0;
    virtual const char* getName() const = 0;

    virtual void setPosition(int position) = 0;
    virtual int getPosition() const = 0;
    virtual void setValue(float value) = 0;
    virtual float getValue() const = 0;
    virtual void setPositionFloat(float position) = 0;
    virtual float getPositionFloat() const = 0;

    // Saved text form and display text.
    virtual std::string valueToString() const = 0;
    virtual void valueFromString(const std::string& text) = 0;
    virtual std::string getDisplayText() const = 0;
    virtual float getDisplayValue() const { return getValue(); }

    // Heap copies owned by the caller; cloneAs replaces the copy's id and name.
    virtual Parameter* clone() const = 0;
    virtual Parameter* cloneAs(int index, const char* name) const = 0;

    // Number of LinearRamp records (0, 1 or 2) the owner advances, and those records.
    virtual int getSmoothingKind() const { return 0; }
    virtual LinearRamp* getSmoothingState(bool second) { return nullptr; }

    virtual bool isStringParameter() const { return false; }
    virtual std::string* getStringValue() { return nullptr; }
    virtual void setStringValue(const std::string& value) {}
    virtual void setStringValueCStr(const char* value) {}

    virtual int getDisplayKind() const = 0;

protected:
    Parameter() = default;
    Parameter(const Parameter&) = default;
    Parameter& operator=(const Parameter&) = default;
};

} // namespace qel
