// The product layer's own module types, added to the registry's rows when a repository is filled.
#include "product_common/product_module_types.h"

#include "modules/registry/module_types.h"
#include "product_common/nks_recorder.h"

namespace qel {

static_assert(extraRowMatches<NKSRecorder>("nks_recorder"));

namespace {

constexpr ProvidedFactory kProductFactories[] = {
    {"nks_recorder", create_nks_recorder},
};

} // namespace

void fillProductTypeRepository(QELTypeRepositoryFill& repository)
{
    fillModuleTypeRepository(repository, kProductFactories);
}

} // namespace qel
