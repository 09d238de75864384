# The library exports the fifteen functions of the public header and nothing else, under the
# SONAME libapcore.so.<major>.
#   LIBRARY NM OBJDUMP MAJOR
set(expected
  apGetAVDiff apGetDuration apGetPosition apInit apIsPlaying apPause apPlay apRate apSeek
  apSetASPropertyBoolean apSetAudioSink apSetPBFlags apSetVSPropertyBoolean apSetVedioSink
  apStop)

if(NOT NM OR NOT EXISTS "${NM}")
  find_program(NM nm)
endif()
if(NOT NM)
  message("SKIPPED: no nm to list the exported symbols")
  return()
endif()
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed (${rc}): ${err}")
endif()
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(names "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
    message(FATAL_ERROR "unexpected nm line: ${line}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL "T")
    message(FATAL_ERROR "exported symbol that is not a function: ${line}")
  endif()
  list(APPEND names "${CMAKE_MATCH_2}")
endforeach()
list(SORT names)
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()

if(OBJDUMP AND EXISTS "${OBJDUMP}")
  execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}" OUTPUT_VARIABLE headers)
  if(NOT headers MATCHES "SONAME +libapcore\\.so\\.${MAJOR}\n")
    message(FATAL_ERROR "SONAME is not libapcore.so.${MAJOR}:\n${headers}")
  endif()
endif()
