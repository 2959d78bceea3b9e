// Where test programs find the checkout's fixtures. The checkout's folder is looked up at run time,
// not compiled into each test, so that every checkout shares the compiled test objects.
#pragma once

#include <string>

namespace qel::test {

// The root folder of the checkout whose build linked this program.
const std::string& sourceRoot();

} // namespace qel::test

// KORVEX_TEST_FOLDER is the test program's folder under tests/ (set by the build).
#define KORVEX_SOURCE_DIR (::qel::test::sourceRoot())
#define KORVEX_TEST_DIR (::qel::test::sourceRoot() + "/tests/" KORVEX_TEST_FOLDER)
