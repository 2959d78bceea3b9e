// The guitar strings' block callback.
#pragma once

#include "modular/module.h"

namespace qel {

// Runs n samples of the record's eight (px1: seven) inputs into its outputs, in the form of its
// variant; a block whose controls stay at rest takes a shorter form with the same output.
void processGuitarStringBlock(CModule* record, int n);

} // namespace qel
