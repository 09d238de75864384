# Helpers shared by the packaging test scripts (run with cmake -P).
#   EMULATOR       the cross emulator command, its words joined by "|" (empty when native)
#   CROSSCOMPILING true when the build targets another machine

# run_host(PROGRAM EXPECTED_OUTPUT): runs PROGRAM (through the emulator when there is one) and
# fails unless it exits 0 and prints exactly EXPECTED_OUTPUT. A cross build without an emulator
# cannot run it: the step is then reported and skipped.
function(run_host program expected)
  string(REPLACE "|" ";" emulator "${EMULATOR}")
  if(CROSSCOMPILING AND emulator STREQUAL "")
    message(STATUS "run step skipped: cross build without an emulator")
    return()
  endif()
  execute_process(COMMAND ${emulator} ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "${program}: exit ${rc}\nstdout: ${out}\nstderr: ${err}\n"
                        "expected stdout: ${expected}")
  endif()
endfunction()

# must_run(WHAT COMMAND...): runs COMMAND and fails with its output unless it exits 0; leaves
# its standard output in must_run_out.
function(must_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\nstdout: ${out}\nstderr: ${err}")
  endif()
  set(must_run_out "${out}" PARENT_SCOPE)
endfunction()
