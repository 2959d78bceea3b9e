// GenericData: a typed payload handed to a module (service kind 26), which may leave the reason
// of a refusal in errorMessage. The sender deletes it when the hand-over returns.
#pragma once

#include <string>

namespace qel {

class GenericData {
public:
    virtual ~GenericData() = default;
    virtual const char* getType() const = 0;

    std::string errorMessage;
};

class GenericPathData final : public GenericData {
public:
    explicit GenericPathData(std::string p) : path(std::move(p)) {}
    const char* getType() const override { return "path"; }

    std::string path;
};

} // namespace qel
