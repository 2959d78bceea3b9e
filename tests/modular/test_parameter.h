// A small concrete parameter for the engine tests: a float value over 0..1 mapped to 0..127,
// or a text parameter.
#pragma once

#include "params/parameter.h"
#include "platform/c_locale.h"

#include <string>

namespace qel::test {

// Stores a float value and derives positions on a 0..127 scale from it. The id and name are fixed
// at construction and come back from getIndex and getName.
class TestParameter : public Parameter {
public:
    TestParameter(int id, std::string name, float value = 0.0f) : id_(id), name_(std::move(name)), value_(value) {}

    int getIndex() const override { return id_; }
    const char* getName() const override { return name_.c_str(); }
    // Position 127 gives 1.0; position 64 gives about 0.504.
    void setPosition(int position) override { value_ = static_cast<float>(position) / 127.0f; }
    // Adding 0.5 before truncation rounds to nearest: a value of 0.5 gives 63.5 + 0.5, which
    // truncates to 64.
    int getPosition() const override { return static_cast<int>(value_ * 127.0f + 0.5f); }
    void setValue(float value) override { value_ = value; }
    float getValue() const override { return value_; }
    void setPositionFloat(float position) override { value_ = position / 127.0f; }
    float getPositionFloat() const override { return value_ * 127.0f; }
    std::string valueToString() const override { return cFormat("%g", static_cast<double>(value_)); }
    void valueFromString(const std::string& text) override { value_ = cStrtof(text.c_str()); }
    std::string getDisplayText() const override { return cFormat("%.2f", static_cast<double>(value_)); }
    // clone copies every field, including the ramp count. cloneAs keeps only the value, so its
    // copy starts with no ramps.
    Parameter* clone() const override { return new TestParameter(*this); }
    Parameter* cloneAs(int index, const char* name) const override { return new TestParameter(index, name, value_); }
    int getDisplayKind() const override { return 0; }
    // The count set by setRampCount also serves as the smoothing kind. With 0 no ramp is handed
    // out; otherwise second selects ramp2_ and first selects ramp1_.
    int getSmoothingKind() const override { return ramps_; }
    LinearRamp* getSmoothingState(bool second) override { return ramps_ ? (second ? &ramp2_ : &ramp1_) : nullptr; }

    void setRampCount(int count) { ramps_ = count; }
    LinearRamp ramp1_;
    LinearRamp ramp2_;

private:
    int id_;
    std::string name_;
    float value_;
    int ramps_ = 0;
};

// The base float stays at its default of 0. String access, conversion and display all read and
// write text_ instead.
class TestTextParameter : public TestParameter {
public:
    TestTextParameter(int id, std::string name, std::string text) : TestParameter(id, std::move(name)), text_(std::move(text)) {}
    bool isStringParameter() const override { return true; }
    std::string* getStringValue() override { return &text_; }
    void setStringValue(const std::string& value) override { text_ = value; }
    void setStringValueCStr(const char* value) override { text_ = value; }
    std::string valueToString() const override { return text_; }
    void valueFromString(const std::string& text) override { text_ = text; }
    std::string getDisplayText() const override { return text_; }

private:
    std::string text_;
};

} // namespace qel::test
