# Registers a GoogleTest executable with CTest one test suite at a time:
# every suite is one CTest test that runs the executable with
# --gtest_filter=<suite>.*, so each test still runs and a failure names its
# suite, but a process (which loads OpenCV's and gRPC's few hundred shared
# libraries, slow under the sanitizers and slower under the emulator) starts
# once per suite rather than once per test.
#
#   ocelix_add_test_suites(<target> [<property> <value>]...)
#
# The suites are listed after each build by running the executable (through
# CMAKE_CROSSCOMPILING_EMULATOR in a cross build), as gtest_discover_tests
# does; the properties apply to every suite's test.
set(OCELIX_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/OcelixListTestSuites.cmake")

function(ocelix_add_test_suites target)
  set(properties "")
  foreach(word IN LISTS ARGN)
    string(APPEND properties " [==[${word}]==]")
  endforeach()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  file(WRITE "${base}_suite_properties.txt" "${properties}")
  set(include_file "${base}_suites.cmake")
  # CTest includes a missing file silently until the first build writes it.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      -D "EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
      -D "PROPERTIES_FILE=${base}_suite_properties.txt"
      -D "OUTPUT=${include_file}"
      -P "${OCELIX_TEST_SUITES_SCRIPT}"
    VERBATIM)
endfunction()
