// The array parameters of plain numbers, compiled once here.
#include "params/array_parameter.h"

namespace qel {

template class ArrayParameter<int>;
template class ArrayParameter<float>;

} // namespace qel
