// ScalerModule: (input + offset) × factor.
#include "modules/instruments/scaler_module.h"

#include "modular/adapters.h"

#include <cmath>
#include <istream>
#include <limits>

namespace qel {

void ScalerModule::setUp(std::istream& in)
{
    offset = 0.0f;
    scale = 0.0f;
    in >> offset >> scale;
    if (in.fail()) {
        // A number that is missing or no number counts as 0, and the rest of the line, the
        // instance name included, is not read: the record stays silent and unnamed.
        if (!std::isfinite(offset))
            offset = 0.0f;
        if (!std::isfinite(scale))
            scale = 0.0f;
        in.clear();
        in.ignore(std::numeric_limits<std::streamsize>::max());
    }
}

void ScalerModule::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    for (int i = 0; i < n; ++i)
        out[i] = (in[i] + offset) * scale;
}

CModule* create_scaler_module(const char* line) noexcept { return createAdaptedModule<ScalerModule>("scaler_module", line); }

} // namespace qel
