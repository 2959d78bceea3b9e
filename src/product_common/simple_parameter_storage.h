// SimpleParameterStorage: one plain value and one host-visible flag per plug-in parameter, with the
// two conversion slots between plain values and the host's normalised values.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace qel {

class SimpleParameterStorage {
public:
    // No arrays for 0; values start at 0, flags clear (the owner sets them).
    explicit SimpleParameterStorage(uint64_t count = 0);
    virtual ~SimpleParameterStorage() = default;
    SimpleParameterStorage(const SimpleParameterStorage&) = delete;
    SimpleParameterStorage& operator=(const SimpleParameterStorage&) = delete;

    // The base answers the stored value unchanged; the plug-in object converts through its scripts.
    virtual float toNormalized(uint64_t index);
    // The base stores the value unchanged.
    virtual void fromNormalized(uint64_t index, float value);

    // Ignored for 0; otherwise new arrays with values 0 and flags clear.
    void resize(uint64_t count);

    uint64_t count() const noexcept { return count_; }
    // Plain values are read and written by several threads without a lock: each access is one
    // atomic float, so a reader sees the old or the new value whole. Index must be below count().
    float value(uint64_t index) const noexcept { return values_[index].load(std::memory_order_relaxed); }
    void setValue(uint64_t index, float value) noexcept { values_[index].store(value, std::memory_order_relaxed); }
    bool hostVisible(uint64_t index) const noexcept { return hostVisible_[index] != 0; }
    void setHostVisible(uint64_t index, bool visible) noexcept { hostVisible_[index] = visible ? 1 : 0; }

private:
    uint64_t count_ = 0;
    std::unique_ptr<std::atomic<float>[]> values_;
    std::unique_ptr<uint8_t[]> hostVisible_;
};

} // namespace qel
