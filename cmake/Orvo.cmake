# Helpers shared by every component, test and benchmark folder.
find_package(PkgConfig REQUIRED)

# Libraries are built as unity builds: the sources of a component are compiled a batch at a time,
# one translation unit per batch, so the headers they share are parsed and instrumented once per
# batch instead of once per file. Sources in one batch share a file scope, so names private to a
# source (static functions, anonymous namespaces, macros) must not clash within a folder. Files with
# compile options of their own are built alone (CMake leaves them out of the batches), and
# -DORVO_UNITY_BUILD=OFF builds every source on its own (a check that each file includes what it
# uses). Off by default for now: the sanitizer tree builds with it, the optimised tree and the clang
# fuzz tree have not been checked with it yet.
option(ORVO_UNITY_BUILD "Build the libraries' sources in batches (unity builds)" OFF)
set(ORVO_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a library's unity build")

# orvo_unity(<target>): the library builds its sources in batches, when unity builds are on.
function(orvo_unity target)
  if(ORVO_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVO_UNITY_BATCH_SIZE})
  endif()
endfunction()

# orvo_component(NAME <target> [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE_ROOT <dir>])
# One static library per component folder. Its headers are included by folder name, so the
# component's parent folder (or INCLUDE_ROOT) is put on the include path of its users.
function(orvo_component)
  cmake_parse_arguments(A "" "NAME;INCLUDE_ROOT" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT A_INCLUDE_ROOT)
    get_filename_component(A_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  endif()
  if(A_SOURCES)
    add_library(${A_NAME} STATIC ${A_SOURCES})
    orvo_unity(${A_NAME})
    target_include_directories(${A_NAME} PUBLIC ${A_INCLUDE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${A_INCLUDE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${A_NAME} INTERFACE ${A_PUBLIC_LIBS})
  endif()
endfunction()

# orvo_test(NAME <exe> SOURCES ... LIBS ... [LABELS unit|e2e|gui ...])
# A GoogleTest program whose tests are listed by CTest one by one. Each test process runs with HOME
# and the XDG folders (the runtime folder too) pointed at a fresh scratch folder, so no test touches
# the real home, reaches a driver host the user is running, or shares files with a parallel test.
# The headers every test program parses (GoogleTest and the standard library) are compiled once per
# build tree and reused by all test programs. Test programs are glue around the code under test: in
# the sanitizer tree they are built without optimisation, which is most of what compiling them
# costs.
set(ORVO_TEST_PCH_HEADERS
  <gtest/gtest.h> <algorithm> <atomic> <cmath> <cstring> <filesystem> <fstream> <functional> <map>
  <memory> <mutex> <set> <sstream> <string> <thread> <vector>)
function(orvo_test_options target)
  target_link_libraries(${target} PRIVATE GTest::gtest)
  # Some test programs take -pthread from the desktop libraries' flags; the shared header is only
  # used where the flag is the same, so every test program compiles with it.
  target_compile_options(${target} PRIVATE -pthread)
  if(SANITIZE OR ORVO_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(CCACHE_PROGRAM)
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

function(orvo_test_pch target)
  if(NOT TARGET orvo_test_pch)
    add_library(orvo_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/TestPch.cpp)
    orvo_test_options(orvo_test_pch)
    target_precompile_headers(orvo_test_pch PRIVATE ${ORVO_TEST_PCH_HEADERS})
    # The header is used by executables (-fPIE, also the compiler's default here), and a header
    # compiled for shared code (-fPIC) would be refused by them.
    set_target_properties(orvo_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  endif()
  orvo_test_options(${target})
  target_precompile_headers(${target} REUSE_FROM orvo_test_pch)
endfunction()

function(orvo_test)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  # The thread-checker tree builds and lists only its own test programs (cmake/Sanitizers.cmake).
  orvo_tsan_select(${A_NAME} selected)
  if(NOT selected)
    return()
  endif()
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  orvo_test_pch(${A_NAME})
  # Each test process runs through scripts/test-env.sh, which gives it a scratch home of its own
  # (HOME and the XDG folders, the runtime folder included).
  set_target_properties(${A_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;ORVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVO_BINARY_DIR=${CMAKE_BINARY_DIR};/bin/sh;${CMAKE_SOURCE_DIR}/scripts/test-env.sh")
  # Tests that open real windows share one X server: they take turns.
  set(lock)
  if("gui" IN_LIST A_LABELS)
    set(lock RESOURCE_LOCK x11display)
  endif()
  # Tests that run programs against each other on the real clock run alone, so that the other
  # tests of the run do not starve them.
  if("realtime" IN_LIST A_LABELS)
    list(APPEND lock RUN_SERIAL TRUE)
  endif()
  # The discovery hands CTest only the first label: the thread-checker tree's tests carry `tsan`.
  if(ORVO_TSAN)
    set(A_LABELS tsan)
  endif()
  gtest_discover_tests(${A_NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${A_LABELS}" ${lock})
endfunction()

# orvo_bench(NAME <exe> SOURCES ... LIBS ...)
function(orvo_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
