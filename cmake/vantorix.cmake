# Helpers that give every package the same shape:
#   <package>/src/      sources and headers side by side, included as "<alias>/<path>"
#   <package>/tests/    GoogleTest sources, one test binary per package
#   <package>/bench/    Google Benchmark sources, one benchmark binary per package

set(VANTORIX_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${VANTORIX_INCLUDE_ROOT})

# vantorix_library(<target> ALIAS <include-prefix> [SOURCE_DIR <dir>] [DEPS ...] [EXCLUDE <dir> ...])
# Builds a static library from every .cpp below SOURCE_DIR (default: src) and exposes its
# headers as <include-prefix>/... through a link in the build tree.
function(vantorix_library target)
  cmake_parse_arguments(ARG "" "ALIAS;SOURCE_DIR;KIND" "DEPS;EXCLUDE" ${ARGN})
  if(NOT ARG_SOURCE_DIR)
    set(ARG_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  if(NOT ARG_KIND)
    set(ARG_KIND STATIC)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_SOURCE_DIR}/*.cpp ${ARG_SOURCE_DIR}/*.c)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${ARG_SOURCE_DIR}/${excluded}/")
  endforeach()
  list(FILTER sources EXCLUDE REGEX "^${ARG_SOURCE_DIR}/(.*/)?(tests|bench|fuzz)/")
  file(REMOVE ${VANTORIX_INCLUDE_ROOT}/${ARG_ALIAS})
  file(CREATE_LINK ${ARG_SOURCE_DIR} ${VANTORIX_INCLUDE_ROOT}/${ARG_ALIAS} SYMBOLIC)
  if(sources)
    add_library(${target} ${ARG_KIND} ${sources})
    target_include_directories(${target} PUBLIC ${VANTORIX_INCLUDE_ROOT})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    # Headers only, so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${VANTORIX_INCLUDE_ROOT})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vantorix_tests(<target> [DEPS ...])
# One GoogleTest binary from <package>/tests/**.cpp; every test runs in its own process
# under CTest, so tests of process-wide, set-once state stay independent.
function(vantorix_tests target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT VANTORIX_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target}_tests ${sources})
  target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test support shared by the packages' tests: `#include "vbase_test/..."`.
  target_include_directories(${target}_tests PRIVATE ${CMAKE_SOURCE_DIR}/base/tests/support)
  target_compile_definitions(${target}_tests PRIVATE
    VANTORIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VANTORIX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    VANTORIX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target}_tests
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT 300)
endfunction()

# vantorix_bench(<target> [DEPS ...] [EXCLUDE <dir> ...])
# EXCLUDE names folders below bench/ that other binaries build.
function(vantorix_bench target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  if(NOT VANTORIX_BUILD_BENCH)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/bench/${excluded}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${target}_bench ${sources})
  target_link_libraries(${target}_bench PRIVATE ${target} ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
