// Installation of the auto-modulator companion of a modulatable parameter.
#include "params/modulatable_parameter.h"

#include "params/linear_int_parameter.h"
#include "params/smooth_parameter.h"

namespace qel {

void ModulatableParameterInterface::installAutoModulator()
{
    Parameter* wrapped = getParameter();
    // For a ModulatableParameter this call reaches getModulationKind, so any smoothed wrapped
    // parameter counts, whether it reports 1 or 2.
    wrappedSmoothed = wrapped->getSmoothingKind() != 0;

    modulation.index = wrapped->getIndex() + kCompanionIdOffset;
    modulation.name = std::string(wrapped->getName()) + kCompanionSuffix;

    // A smoothed parameter's own ramp gives the companion its ramp length; an unsmoothed one
    // leaves the length at 0.
    const LinearRamp* own = wrappedSmoothed ? getModulationTarget(false) : nullptr;
    modulation.ramp.current = 0.0f;
    modulation.ramp.target = 0.0f;
    modulation.ramp.remaining = 0;
    modulation.ramp.length = own ? own->length : 0;

    // These limits are close to the float maximum in each direction, so clamping never cuts a
    // modulation amount.
    modulation.min = -1.7e38f;
    modulation.max = 1.7e38f;
    modulation.changed = true;

    // From here on a smoothed parameter reports modulation kind 2.
    autoModulatorInstalled = true;
}

// The parameter classes that modules make modulatable, compiled once here.
template class ModulatableParameter<DirectParameter>;
template class ModulatableParameter<DirectSmoothParameter>;
template class ModulatableParameter<SmoothParameter_T<LinearDriver>>;
template class ModulatableParameter<SmoothParameter_T<ExponentialDriver>>;
template class ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;
template class ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
template class ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatZeroValue>>;
template class ModulatableParameter<Parameter_T<CubeDriver, ParameterFloatValue>>;
// LinearIntParameter keeps the base smoothing kind 0, so getModulationTarget always returns the
// companion ramp for it.
template class ModulatableParameter<LinearIntParameter>;

} // namespace qel
