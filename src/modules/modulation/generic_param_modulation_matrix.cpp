// The creators of the three generic parameter modulation matrices and their shared set-up helpers.
#include "modules/modulation/generic_param_modulation_matrix.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"

#include <locale>
#include <sstream>
#include <utility>

namespace qel {

void initMatrixParameter(DirectParameter& parameter, int id, std::string name, float value, float min, float max)
{
    // Overwrites every field and sets changed, so a reused parameter is taken up as a new value.
    parameter.name = std::move(name);
    parameter.index = id;
    parameter.value = value;
    parameter.min = min;
    parameter.max = max;
    parameter.changed = true;
}

bool destinationCountAllowed(const char* typeId, const char* constructionLine) noexcept
{
    // Reads the third token as a float after skipping the rate and buffer tokens, in the classic
    // locale so the decimal point never depends on the user's settings.
    float n = 0.0f;
    try {
        std::istringstream in(constructionLine ? constructionLine : "");
        in.imbue(std::locale::classic());
        std::string rate, buffer;
        in >> rate >> buffer >> n;
        if (in.fail())
            return true; // missing: the factory sequence says so
    } catch (...) {
        return true;
    }
    // Below 1 the routing destinations would get a range whose top lies under its bottom.
    if (n >= 1.0f)
        return true;
    // A count of 0.5, for example, would give destinations a range of 0 to -0.5, so the line is
    // refused here.
    setEngineDiagnostic("can't create module %s from \"%.120s\": the destination count must be at least 1\n", typeId,
                        constructionLine);
    return false;
}

namespace {

template <class Matrix>
CModule* createMatrix(const char* typeId, const char* line) noexcept
{
    // A refused count yields nullptr before anything is built; otherwise the adapter builds the
    // matrix from the whole line.
    if (!destinationCountAllowed(typeId, line))
        return nullptr;
    return createAdaptedModule<Matrix>(typeId, line);
}

} // namespace

// Explicit instantiations compile the three sizes that the creators below hand out.
template class GenericParamModulationMatrix<8, 4>;
template class GenericParamModulationMatrix<4, 4>;
template class GenericParamModulationMatrix<1, 1>;

// Eight sources with four routings each: 2 × 8 × 4 + 6 × 8 = 112 parameters.
CModule* create_generic_param_modulation_matrix_8_4(const char* line) noexcept
{
    return createMatrix<GenericParamModulationMatrix<8, 4>>("generic_param_modulation_matrix_8_4", line);
}

// Four sources with four routings: 2 × 16 + 24 = 56 parameters.
CModule* create_generic_param_modulation_matrix_4_4(const char* line) noexcept
{
    return createMatrix<GenericParamModulationMatrix<4, 4>>("generic_param_modulation_matrix_4_4", line);
}

CModule* create_generic_param_modulation_matrix_1_1(const char* line) noexcept
{
    return createMatrix<GenericParamModulationMatrix<1, 1>>("generic_param_modulation_matrix_1_1", line);
}

} // namespace qel
