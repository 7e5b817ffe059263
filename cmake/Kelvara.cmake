# Build-wide options and helpers shared by every directory.

option(KV_WERROR "Treat warnings as errors" OFF)
option(KV_WITH_QT "Build the Qt parts (windows, drawing, display libraries)" ON)
option(KV_BUILD_TESTS "Build the tests" ON)
option(KV_BUILD_BENCH "Build the benchmarks (needs Google Benchmark)" ON)
option(KV_FUZZ "Build libFuzzer targets (clang only)" OFF)
option(KV_PACKAGE_DEB "Install the layout of the Debian package (compressed manual pages, copyright, changelog)" OFF)
set(KV_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address,undefined' or 'thread'")
# Extra compile flags for the test programs' own sources only (the code under
# test keeps the build's flags). CI's sanitizer builds compile the tests at
# -O0: instrumented at -O1 they take twice as long to compile, and what they
# exercise runs in the libraries anyway.
set(KV_TEST_CXX_FLAGS "" CACHE STRING "Extra compile flags for test sources, e.g. -O0")

# Bit-exact results: no fused multiply-add may change the order of the sums.
add_compile_options(-ffp-contract=off)

if(KV_SANITIZE)
  add_compile_options(-fsanitize=${KV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KV_SANITIZE})
endif()

# One interface target for warnings, linked to every library and program.
add_library(kv_warnings INTERFACE)
target_compile_options(kv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wimplicit-fallthrough
  -Wnon-virtual-dtor -Wcast-qual -Wundef
  # GCC 12 reports impossible overlaps inside std::string concatenation at -O3
  # (a known false positive of its -Wrestrict); the warning says nothing of ours.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
if(KV_WERROR)
  target_compile_options(kv_warnings INTERFACE -Werror)
endif()

# Common headers (export macro) for every target.
add_library(kv_common INTERFACE)
target_include_directories(kv_common INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(kv_common INTERFACE kv_warnings)

if(KV_BUILD_TESTS)
  file(WRITE ${PROJECT_BINARY_DIR}/threads-targets.txt "")
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

if(KV_WITH_QT)
  # Directories with Qt code turn on AUTOMOC for their own targets.
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
endif()

macro(kv_add_subdir_if_exists dir)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# kv_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [QT])
# One test executable; each TEST is registered with CTest. LABELS "threads"
# marks tests that the TSan build runs; "untimed" beside it marks threaded
# tests with no real-time deadline, which run in parallel with the rest.
# QT runs them on the offscreen platform. Tests of the suite "Screenshots"
# only take pictures: scripts/screenshots.sh runs them, CTest does not.
# Every test links the test-support library (platform/testing), QT ones its Qt part.
function(kv_add_gtest name)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kv_common kv_testsupport ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(KV_TEST_CXX_FLAGS)
    separate_arguments(test_flags UNIX_COMMAND "${KV_TEST_CXX_FLAGS}")
    target_compile_options(${name} PRIVATE ${test_flags})
  endif()
  if(T_QT)
    target_link_libraries(${name} PRIVATE kv_testsupport_qt)
  endif()
  target_compile_definitions(${name} PRIVATE
    KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(env "KV_TEST_OUTPUT=${PROJECT_BINARY_DIR}/test-output")
  if(T_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set(labels unit ${T_LABELS})
  if("threads" IN_LIST T_LABELS)
    # The TSan run builds only these (scripts/test.sh reads threads-targets.txt).
    file(APPEND ${PROJECT_BINARY_DIR}/threads-targets.txt "${name}\n")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_LIST ${name}_TESTS
    TEST_FILTER "-Screenshots.*"
    DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests flattens list-valued PROPERTIES into further
  # key/value pairs (CMake 3.25), losing every label and variable but the
  # first. Set them from a script that CTest reads after the discovered list.
  # Threaded tests keep real-time deadlines (a device's clock), so each runs
  # alone rather than beside a dozen sanitized test programs; those without
  # one ("untimed") run beside the others.
  set(serial FALSE)
  if("threads" IN_LIST T_LABELS AND NOT "untimed" IN_LIST T_LABELS)
    set(serial TRUE)
  endif()
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props}
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${env}\" RUN_SERIAL ${serial})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# kv_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
# A libFuzzer target (built only with KV_FUZZ and clang). scripts/test.sh runs
# every target listed in fuzz-targets.txt for a fixed time on a copy of its corpus.
function(kv_add_fuzzer name)
  if(NOT KV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE kv_common ${F_LIBS})
  file(APPEND ${PROJECT_BINARY_DIR}/fuzz-targets.txt "${name} ${F_CORPUS}\n")
endfunction()

if(KV_FUZZ)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz-targets.txt "")
  # Coverage feedback from every library a fuzz target links, not only its own file.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Shared libraries refuse undefined symbols, except under sanitizers, whose
# runtime clang links only into executables.
function(kv_no_undefined target)
  if(NOT KV_SANITIZE AND NOT KV_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
