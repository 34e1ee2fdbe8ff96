# The tests that measure the host's memory while a hostile run goes on: each runs with no other
# test beside it.
set_tests_properties(RunPython.WhatARunsSocketsHoldStaysWithinTheStatedFigure
                     RunPython.DataPassedByPageReferencesStaysWithinTheStatedFigure
                     RunPython.ManyEmptyFilesStayWithinTheStatedFigure
                     RunPython.SecretMemoryStaysWithinTheStatedFigure
                     PROPERTIES RUN_SERIAL TRUE)
