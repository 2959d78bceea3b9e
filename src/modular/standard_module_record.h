// The generic creator of object-oriented module types: one record around one object of class T,
// named and given ports by T's class constants (kTypeName, kInputs, kOutputs).
#pragma once

#include "modular/adapters.h"

namespace qel {

template <class T>
CModule* createStandardModuleRecord(const char* constructionLine) noexcept
{
    return createAdaptedModule<T>(T::kTypeName, constructionLine);
}

} // namespace qel
