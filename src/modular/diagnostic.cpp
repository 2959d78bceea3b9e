// The process-wide diagnostic text of the module engine.
#include "modular/diagnostic.h"

#include "platform/c_locale.h"

#include <cstdarg>

namespace qel {

namespace {
char diagnosticText[kDiagnosticSize] = {};
}

void setEngineDiagnostic(const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    cVsnprintf(diagnosticText, kDiagnosticSize, format, args);
    va_end(args);
}

const char* engineDiagnostic() noexcept { return diagnosticText; }

void clearEngineDiagnostic() noexcept { diagnosticText[0] = '\0'; }

} // namespace qel
