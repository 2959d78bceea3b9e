// The product layer's own module types, added to the registry's rows when a repository is filled.
#pragma once

#include "modular/type_repository.h"

namespace qel {

// The registry's catalogue and extra types, with the factories of the product layer's own types
// (the recorder): what a synth interface that creates its own repository fills it with.
void fillProductTypeRepository(QELTypeRepositoryFill& repository);

} // namespace qel
