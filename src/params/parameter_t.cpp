// The driver and value-kind combinations that modules use, compiled once here.
#include "params/parameter_t.h"

#include "params/smooth_parameter.h"

namespace qel {

// An explicit instantiation compiles only the members whose requires-clauses hold, so the float
// kinds get the six-argument init and the smooth kinds the seven-argument one.
template class Parameter_T<LinearDriver, ParameterFloatValue>;
// The whole-number kind exists only with the linear driver; the static_assert in Parameter_T
// rejects any other pairing.
template class Parameter_T<LinearDriver, ParameterIntValue>;
template class Parameter_T<LinearDriver, ParameterSmoothValue>;
template class Parameter_T<SquareDriver, ParameterFloatValue>;
template class Parameter_T<SquareDriver, ParameterSmoothValue>;
template class Parameter_T<CubeDriver, ParameterFloatValue>;
template class Parameter_T<QuadDriver, ParameterFloatValue>;
template class Parameter_T<ExponentialDriver, ParameterFloatValue>;
// The zero-valued kind needs ExponentialDriver, which the class static_assert enforces.
template class Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
template class Parameter_T<ExponentialDriver, ParameterSmoothValue>;
template class SmoothParameter_T<LinearDriver>;
template class SmoothParameter_T<SquareDriver>;
template class SmoothParameter_T<ExponentialDriver>;

} // namespace qel
