# Build helpers: one static library per source folder, one test program per test folder.

set(KORVEX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-unused-parameter)

# korvex_library(<folder under src> [DEPS <targets>...])
# Compiles every .cpp of the folder (not its subfolders) into korvex_<folder with / as _>.
# A folder without sources yet becomes an interface library so that dependents still link.
function(korvex_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  set(target korvex_${name})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_compile_options(${target} PRIVATE ${KORVEX_WARNINGS})
    # The engine's sample loops get the full vectoriser: at -O2 GCC takes only loops whose vector
    # form needs no scalar remainder. Vector code keeps every single-precision result to the bit
    # (no reassociation, no contraction), so only the speed changes.
    if(folder MATCHES "^(dsp|modular|voices|modules/.*)$" AND NOT folder STREQUAL "modules/registry")
      target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-fvect-cost-model=dynamic>)
    endif()
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Every test's time limit only guards against a hang: it holds the slowest test of its kind on a
# machine busy with other work, with room, and it fails a deadlock within minutes. The instrumented
# trees of tools/sanitize.sh run everything several times as slowly and multiply the limits by
# KORVEX_TEST_TIME_FACTOR.
set(KORVEX_TEST_TIME_FACTOR 1 CACHE STRING "Multiplies every test's time limit (the sanitizer builds raise it)")

# korvex_time_limit(<test>... SECONDS <limit in an ordinary build>)
function(korvex_time_limit)
  cmake_parse_arguments(ARG "" "SECONDS" "" ${ARGN})
  math(EXPR limit "${ARG_SECONDS} * ${KORVEX_TEST_TIME_FACTOR}")
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES TIMEOUT ${limit})
endfunction()

# korvex_tests(<folder under tests> [LIBS <targets>...] [RESOURCE_LOCK <name>])
# Builds every .cpp of tests/<folder> into one GoogleTest program registered with CTest. Tests of
# programs that name the same lock never run at the same time.
# Tests find their fixtures through KORVEX_TEST_DIR (the test folder itself) and KORVEX_SOURCE_DIR,
# which support/test_paths.h resolves at run time: no checkout path is compiled into a test object,
# so checkouts share them through ccache.
function(korvex_tests folder)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "LIBS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target test_${name})
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${KORVEX_WARNINGS})
  target_compile_definitions(${target} PRIVATE KORVEX_TEST_FOLDER="${folder}")
  target_compile_options(${target} PRIVATE -include support/test_paths.h)
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} korvex_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # Temporary files stay inside this build tree, so that test runs of several checkouts never
  # read each other's files.
  set(scratch "${CMAKE_BINARY_DIR}/test-scratch/${target}/")
  file(MAKE_DIRECTORY "${scratch}")
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # 600 s: the slowest test (a guitar soundboard's filter designs) takes about 250 s on a machine
  # running four tests a core. Listing a program's tests may take 300 s under the same load.
  math(EXPR limit "600 * ${KORVEX_TEST_TIME_FACTOR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 300
    PROPERTIES TIMEOUT ${limit} ENVIRONMENT "TEST_TMPDIR=${scratch}" ${lock})
endfunction()

# korvex_benchmark(<name> <sources>... LIBS <targets>...)
function(korvex_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(bench_${name} PRIVATE ${KORVEX_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
