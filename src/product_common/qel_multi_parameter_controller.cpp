// Plain value storage of the multi-parameter controller; indices outside the lists are ignored.
#include "product_common/qel_multi_parameter_controller.h"

namespace qel {

QelMultiParameterController::QelMultiParameterController(std::size_t count, bool withSecondList)
    : count_(count), secondList_(withSecondList), values_(new std::atomic<float>[count])
{
    for (std::size_t i = 0; i < count_; ++i)
        values_[i].store(0.0f, std::memory_order_relaxed);
}

void QelMultiParameterController::setParameter(int index, float value)
{
    if (index >= 0 && static_cast<std::size_t>(index) < count_)
        values_[index].store(value, std::memory_order_relaxed);
}

float QelMultiParameterController::getParameter(int index)
{
    if (index >= 0 && static_cast<std::size_t>(index) < count_)
        return values_[index].load(std::memory_order_relaxed);
    return 0.0f;
}

} // namespace qel
