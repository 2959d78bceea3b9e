// The checkout's root folder, the one object of the test support compiled per checkout.
#include "support/test_paths.h"

namespace qel::test {

const std::string& sourceRoot()
{
    static const std::string root = KORVEX_SOURCE_ROOT;
    return root;
}

} // namespace qel::test
