# Run by CTest when it reads a test folder (not by the configure step): lists the tests of one
# GoogleTest program and registers them with CTest. The caller (the include file orvo_test writes
# into the build tree) sets:
#   ORVO_TEST_PROGRAM   the test program
#   ORVO_TEST_TARGET    its target name (the stem of its entries' names)
#   ORVO_TEST_LAUNCHER  the command that runs a test process (scripts/test-env.sh with its settings)
#   ORVO_TEST_WORKDIR   the folder the tests run in
#   ORVO_TEST_LISTING   where the program's list of tests is kept between runs
#   ORVO_TEST_LABELS    the labels of every entry
#   ORVO_TEST_PROPS     further properties of every entry (locks)
#   ORVO_TEST_EACH_ALONE  true when each test must run in a process of its own (orvo_test's
#                         ONE_TEST_PER_PROCESS)
#
# By default every test is an entry of its own, named as GoogleTest names it (Suite.Test), so that
# `ctest -R Suite.Test` runs one test. With ORVO_TEST_BATCH=N in CTest's environment (N > 0, as
# scripts/test.sh sets it) the program's tests are run a few to a process instead: entries named
# <program>-<i>of<k>, each with at most N tests given by name in its filter, the tests dealt out in
# turn so that a program's long suites are spread over its entries. The start and the end of a
# sanitizer process cost more than most tests, so this is most of what running the tests costs.
# Tests whose full name matches ORVO_TEST_ALONE (a regular expression, from the environment) keep an
# entry of their own in both ways. With ORVO_TEST_TIMEOUT=S, an entry may take S seconds for each of
# its tests.

# The list: run the program with --gtest_list_tests again only when it is newer than the kept list.
if(NOT EXISTS "${ORVO_TEST_PROGRAM}")
  # Named so that a run shows what is missing rather than passing without the program's tests.
  add_test("${ORVO_TEST_TARGET}_NOT_BUILT" "${ORVO_TEST_TARGET}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${ORVO_TEST_LISTING}" OR "${ORVO_TEST_PROGRAM}" IS_NEWER_THAN "${ORVO_TEST_LISTING}")
  execute_process(
    COMMAND ${ORVO_TEST_LAUNCHER} "${ORVO_TEST_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${ORVO_TEST_WORKDIR}"
    TIMEOUT 120
    OUTPUT_VARIABLE orvo_listing
    RESULT_VARIABLE orvo_result)
  if(NOT orvo_result EQUAL 0)
    # An entry that runs the listing again, so the failure and its output are in the run's report.
    file(REMOVE "${ORVO_TEST_LISTING}")
    add_test("${ORVO_TEST_TARGET}_LISTING_FAILED" ${ORVO_TEST_LAUNCHER} "${ORVO_TEST_PROGRAM}" --gtest_list_tests)
    set_tests_properties("${ORVO_TEST_TARGET}_LISTING_FAILED" PROPERTIES WORKING_DIRECTORY "${ORVO_TEST_WORKDIR}")
    return()
  endif()
  # "Suite." lines, then "  Test" lines; a parameterised suite or test carries a comment after "#"
  # (its parameter, which may hold any character) that is not part of the name.
  string(REGEX REPLACE "[ ]*#[^\n]*" "" orvo_listing "${orvo_listing}")
  string(REPLACE ";" "" orvo_listing "${orvo_listing}")
  string(REPLACE "\n" ";" orvo_lines "${orvo_listing}")
  set(orvo_names "")
  set(orvo_suite "")
  foreach(line IN LISTS orvo_lines)
    if(line MATCHES "^  +([^ ]+)$")
      string(APPEND orvo_names "${orvo_suite}${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^([^ ]+\\.)$")
      set(orvo_suite "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${ORVO_TEST_LISTING}" "${orvo_names}")
endif()
file(STRINGS "${ORVO_TEST_LISTING}" orvo_names)

set(orvo_batch "$ENV{ORVO_TEST_BATCH}")
if(NOT orvo_batch MATCHES "^[0-9]+$")
  set(orvo_batch 0)
endif()
# Programs whose tests start other programs (label e2e: the driver host, the console) take seconds
# a test: a quarter as many to a process, so that they spread over the parallel runs.
list(FIND ORVO_TEST_LABELS e2e orvo_e2e)
if(orvo_batch GREATER 0 AND orvo_e2e GREATER -1)
  math(EXPR orvo_batch "(${orvo_batch} + 3) / 4")
endif()
set(orvo_alone "$ENV{ORVO_TEST_ALONE}")
# The time one test may take (ORVO_TEST_TIMEOUT, seconds): an entry of several tests may take it
# for each of them.
set(orvo_timeout "$ENV{ORVO_TEST_TIMEOUT}")
if(NOT orvo_timeout MATCHES "^[0-9]+$")
  set(orvo_timeout 0)
endif()

set(orvo_batched "")
foreach(name IN LISTS orvo_names)
  set(disabled OFF)
  if(name MATCHES "(^|\\.)DISABLED_")
    set(disabled ON)
  endif()
  set(own OFF)
  if(orvo_batch EQUAL 0 OR ORVO_TEST_EACH_ALONE OR (NOT orvo_alone STREQUAL "" AND name MATCHES "${orvo_alone}"))
    set(own ON)
  endif()
  if(own)
    add_test("${name}" ${ORVO_TEST_LAUNCHER} "${ORVO_TEST_PROGRAM}" "--gtest_filter=${name}" --gtest_also_run_disabled_tests)
    set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${ORVO_TEST_WORKDIR}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS "${ORVO_TEST_LABELS}" ${ORVO_TEST_PROPS})
    if(disabled)
      set_tests_properties("${name}" PROPERTIES DISABLED TRUE)
    endif()
  elseif(NOT disabled)
    # (A disabled test is not run in a batch, as GoogleTest skips it; by default it is listed as such.)
    list(APPEND orvo_batched "${name}")
  endif()
endforeach()

list(LENGTH orvo_batched orvo_count)
if(orvo_count GREATER 0)
  math(EXPR orvo_entries "(${orvo_count} + ${orvo_batch} - 1) / ${orvo_batch}")
  foreach(i RANGE 1 ${orvo_entries})
    set(orvo_filter_${i} "")
  endforeach()
  set(i 0)
  foreach(name IN LISTS orvo_batched)
    math(EXPR k "${i} % ${orvo_entries} + 1")
    if(orvo_filter_${k} STREQUAL "")
      set(orvo_filter_${k} "${name}")
    else()
      string(APPEND orvo_filter_${k} ":${name}")
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  foreach(k RANGE 1 ${orvo_entries})
    # No skip expression here: one skipped test must not hide the results of the others.
    set(entry "${ORVO_TEST_TARGET}-${k}of${orvo_entries}")
    add_test("${entry}" ${ORVO_TEST_LAUNCHER} "${ORVO_TEST_PROGRAM}" "--gtest_filter=${orvo_filter_${k}}")
    set_tests_properties("${entry}" PROPERTIES WORKING_DIRECTORY "${ORVO_TEST_WORKDIR}" LABELS "${ORVO_TEST_LABELS}"
      ${ORVO_TEST_PROPS})
    if(orvo_timeout GREATER 0)
      string(REGEX MATCHALL ":" colons "${orvo_filter_${k}}")
      list(LENGTH colons n)
      math(EXPR limit "(${n} + 1) * ${orvo_timeout}")
      set_tests_properties("${entry}" PROPERTIES TIMEOUT ${limit})
    endif()
  endforeach()
endif()
