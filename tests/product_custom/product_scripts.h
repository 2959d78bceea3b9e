// The test product scripts (support script, conversion script, parameter set and graph), found
// where the product installs them: under the program-files folder.
#pragma once

#include <cstdlib>
#include <string>

namespace qel::test {

inline const std::string kProductFixtures = KORVEX_SOURCE_DIR + "/tests/product_common/fixtures/product";

// Points the program-files folder at the given folder for the life of the object.
class ProductScripts {
public:
    explicit ProductScripts(const std::string& folder = kProductFixtures)
    {
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        setenv("KORVEX_PROGRAM_FILES", folder.c_str(), 1);
    }
    ~ProductScripts() { unsetenv("KORVEX_PROGRAM_FILES"); }
    ProductScripts(const ProductScripts&) = delete;
    ProductScripts& operator=(const ProductScripts&) = delete;
};

} // namespace qel::test
