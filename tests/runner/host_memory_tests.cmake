# The tests that measure the host's memory while a hostile run goes on: each runs with no other
# test beside it. A name here that is no test of bml_tests (one renamed since) stops ctest, since
# the test would otherwise go back to running beside others without a word.
set(bml_host_memory_tests
    RunPython.WhatARunsSocketsHoldStaysWithinTheStatedFigure
    RunPython.DataPassedByPageReferencesStaysWithinTheStatedFigure
    RunPython.ManyEmptyFilesStayWithinTheStatedFigure
    RunPython.SecretMemoryStaysWithinTheStatedFigure)
# The list of discovered tests is there once bml_tests is built.
if(DEFINED bml_tests_TESTS)
  foreach(name IN LISTS bml_host_memory_tests)
    list(FIND bml_tests_TESTS "${name}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}, named to run alone in ${CMAKE_CURRENT_LIST_FILE}, is no test "
                          "of bml_tests")
    endif()
  endforeach()
endif()
set_tests_properties(${bml_host_memory_tests} PROPERTIES RUN_SERIAL TRUE)
