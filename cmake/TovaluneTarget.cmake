# One place that sets the language level, warnings, sanitizers and symbol
# visibility for every target of the project.
#   tvl_target(target [FOREIGN_INTERFACES])
# FOREIGN_INTERFACES: the target calls through COM interfaces that others
# made (a host's core, an outer object), which need not be C++ objects, so
# the sanitizers' vptr check, which needs C++ type information behind every
# object it is called on, stays off for it.
function(tvl_target target)
  cmake_parse_arguments(ARG "FOREIGN_INTERFACES" "" "" ${ARGN})
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TVL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(TVL_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    if(ARG_FOREIGN_INTERFACES)
      target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
    endif()
  endif()
endfunction()

# Test programs, replay programs and test fixtures live apart from what
# ships: build/tests/ (build/bin/ holds only shipped programs and files).
function(tvl_test_output target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${TVL_TEST_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${TVL_TEST_DIR})
endfunction()

# A GoogleTest program whose cases ctest runs one by one.
#   tvl_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABEL label])
# Test programs are named <subsystem>[_<what>]_test. Every case carries the
# label (default: NAME), so `ctest -L label` picks a subsystem's cases.
function(tvl_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT name MATCHES "^[a-z0-9]+(_[a-z0-9]+)*_test$")
    message(FATAL_ERROR "test program ${name}: test programs are named <subsystem>[_<what>]_test")
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  tvl_target(${name})
  tvl_test_output(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TVL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TVL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TVL_BIN_DIR="${TVL_BIN_DIR}"
    TVL_TEST_DIR="${TVL_TEST_DIR}"
    TVL_CORPUS_DIR="${TVL_CORPUS_DIR}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL}
               ENVIRONMENT "TOVALUNE_REGISTRY=${CMAKE_BINARY_DIR}/test-registry.dat")
endfunction()
