# The thread-checker tree (build-tsan/, `make test`): ThreadSanitizer over the suites that run
# threads against each other - the driver host with its clients, the sound system's I/O threads, the
# OSC network's receive threads, the device links with meter threads and the console's tick with a
# live host. Only the test programs named in ORVO_TSAN_TESTS (and what they link and start) are built
# there, through the target `orvo_tsan_tests`; their tests carry the label `tsan` beside their
# own.
option(ORVO_TSAN "Build the thread-checker tree (ThreadSanitizer, only the test programs of ORVO_TSAN_TESTS)" OFF)
set(ORVO_TSAN_TESTS
  test_DriverHost test_DriverHostDevices test_DriverHostStress
  test_CoreAudioIO
  test_VardexOSC
  test_VardexNaprilLink
  test_VardexConsoleHost
  test_VideoLibCore
  # Not here: programs whose code under test runs on the test's one thread, where the checker has
  # nothing to find (test_SimPCIVideo: the simulated PCI video card's registers and flash are
  # driven by the test's own calls).
  CACHE STRING "The test programs the thread-checker tree builds and runs")

if(ORVO_TSAN)
  if(SANITIZE OR ORVO_FUZZ)
    message(FATAL_ERROR "ORVO_TSAN builds a tree of its own: not with SANITIZE or ORVO_FUZZ")
  endif()
  # As in the address-sanitizer tree: the code under test at -O1 with line tables only (all a report
  # needs); the test programs themselves at -O0 (orvo_test).
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer ${ORVO_CHECKED_OPT} -g1)
  add_link_options(-fsanitize=thread)
  add_custom_target(orvo_tsan_tests)
endif()

# orvo_tsan_select(<test program> <out-var>): whether this tree builds and lists the test program. In
# the thread-checker tree a program not named is left out of the build (it stays a target, so the
# settings its folder adds still apply) and of the test list.
function(orvo_tsan_select name out)
  set(selected ON)
  if(ORVO_TSAN)
    if(name IN_LIST ORVO_TSAN_TESTS)
      add_dependencies(orvo_tsan_tests ${name})
    else()
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
      set(selected OFF)
    endif()
  endif()
  set(${out} ${selected} PARENT_SCOPE)
endfunction()
