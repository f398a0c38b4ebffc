# Run after a test executable is built (see OcelixTestSuites.cmake): lists its
# GoogleTest suites and writes the CTest file that registers one test each.
execute_process(
  COMMAND ${EMULATOR} "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 120
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${listing}${errors}")
endif()
file(READ "${PROPERTIES_FILE}" properties)

set(command "")
foreach(word IN LISTS EMULATOR)
  string(APPEND command " [==[${word}]==]")
endforeach()
string(APPEND command " [==[${EXECUTABLE}]==]")

set(content "# Written by OcelixListTestSuites.cmake from ${EXECUTABLE}\n")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with a dot, a typed or
  # parameterised suite's with a comment behind it.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([==[${suite}]==]${command} [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]${properties})\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${content}")
