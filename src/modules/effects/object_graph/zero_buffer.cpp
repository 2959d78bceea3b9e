// The shared silent input of the object effect's nodes.
#include "modules/effects/object_graph/node_common.h"

namespace qel {

namespace {

const float kZeros[kNodeBlock] = {};

} // namespace

const float* getZeroBuffer() noexcept { return kZeros; }

} // namespace qel
