// The key-state query installed by the GUI layer.
#include "platform/key_state.h"

#include <atomic>

namespace qel {

namespace {
std::atomic<KeyStateQuery> installedQuery{nullptr};
}

void setKeyStateQuery(KeyStateQuery query) noexcept
{
    installedQuery.store(query);
}

bool isKeyHeldDown(HeldKey key) noexcept
{
    const KeyStateQuery query = installedQuery.load();
    return query != nullptr && query(key);
}

} // namespace qel
