// SimpleParameterStorage: sizing and the unconverted base conversions.
#include "product_common/simple_parameter_storage.h"

namespace qel {

SimpleParameterStorage::SimpleParameterStorage(uint64_t count)
{
    resize(count);
}

// A count of 0 keeps the old arrays and count. Any other count replaces both arrays and discards
// every value and flag, even when the count is unchanged.
void SimpleParameterStorage::resize(uint64_t count)
{
    if (count == 0)
        return;
    auto values = std::make_unique<std::atomic<float>[]>(count);
    for (uint64_t i = 0; i < count; ++i)
        values[i].store(0.0f, std::memory_order_relaxed);
    values_ = std::move(values);
    hostVisible_ = std::make_unique<uint8_t[]>(count); // zeroed
    count_ = count;
}

// An out-of-range index answers 0 here and is ignored by fromNormalized, whereas value() requires
// a valid index.
float SimpleParameterStorage::toNormalized(uint64_t index)
{
    return index < count_ ? value(index) : 0.0f;
}

void SimpleParameterStorage::fromNormalized(uint64_t index, float value)
{
    if (index < count_)
        setValue(index, value);
}

} // namespace qel
