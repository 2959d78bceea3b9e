// DirectModulationMatrixModule: ports and gains from the construction line, the gain matrix per chunk.
#include "modules/modulation/direct_modulation_matrix_module.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modules/modulation/generic_param_modulation_matrix.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <string>

namespace qel {

// Takes S and then D from the stream; if either read fails, nothing is stored and the failed
// stream reports it.
void DirectModulationMatrixModule::setUp(std::istream& in)
{
    int s = 0;
    int d = 0;
    in >> s >> d;
    if (in.fail())
        return;
    // A port set-up that the record refuses becomes a stream failure, so the caller sees a bad
    // line while the counts stay unset.
    if (!setModulePorts(record(), s, d)) {
        in.setstate(std::ios::failbit);
        return;
    }
    inputs_ = s;
    outputs_ = d;
    // With no inputs or no outputs no gains exist; process then returns at once for D = 0, or
    // writes silence for S = 0.
    if (s <= 0 || d <= 0)
        return;
    // Sized once: the record's parameter list points into this array.
    gains_.resize(static_cast<std::size_t>(s) * static_cast<std::size_t>(d));
    for (int i = 1; i <= s; ++i)
        for (int o = 1; o <= d; ++o) {
            DirectParameter& g = gain(i, o);
            // With S = 2 and D = 3, input 2 to output 1 gets id 3 and name mod_2_to_1, starting at
            // gain 0.
            initMatrixParameter(g, (i - 1) * d + (o - 1), "mod_" + std::to_string(i) + "_to_" + std::to_string(o),
                                0.0f, -kModulationUnbounded, kModulationUnbounded);
            registerParameter(&g);
        }
}

void DirectModulationMatrixModule::release()
{
    // Clearing and then shrinking frees the gains' storage instead of keeping its capacity.
    gains_.clear();
    gains_.shrink_to_fit();
}

void DirectModulationMatrixModule::process(int n)
{
    if (outputs_ <= 0 || n <= 0)
        return;
    for (int o = 1; o <= outputs_; ++o) {
        float* out = outputBuffer(o);
        if (!out)
            continue;
        // Each output is zeroed first, so zero gains or missing input buffers leave silence rather
        // than stale samples.
        std::fill_n(out, n, 0.0f);
        for (int i = 1; i <= inputs_; ++i) {
            // Same input-major index as gain(), without its bounds check.
            const float g = gains_[static_cast<std::size_t>((i - 1) * outputs_ + (o - 1))].value;
            if (g == 0.0f)
                continue;
            const float* in = inputBuffer(i);
            if (!in)
                continue;
            for (int j = 0; j < n; ++j)
                out[j] += g * in[j];
        }
    }
}

CModule* createDirectModulationMatrixModule(const char* line) noexcept
{
    int s = 0;
    int d = 0;
    bool read = false;
    try {
        // Parses the rate, buffer, S and D in the classic locale only to range-check the counts;
        // any exception counts as an unread line.
        std::istringstream in(line ? line : "");
        in.imbue(std::locale::classic());
        std::string rate, buffer;
        in >> rate >> buffer >> s >> d;
        read = !in.fail();
    } catch (...) {
        read = false;
    }
    // A line without both counts is refused by the factory sequence; here only their range.
    if (read && (s < 0 || d < 0 || s > DirectModulationMatrixModule::kMaxPorts ||
                 d > DirectModulationMatrixModule::kMaxPorts)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": input and output counts must be 0 to %d\n",
                            DirectModulationMatrixModule::kTypeName, line, DirectModulationMatrixModule::kMaxPorts);
        return nullptr;
    }
    return createAdaptedModule<DirectModulationMatrixModule>(DirectModulationMatrixModule::kTypeName, line);
}

} // namespace qel
