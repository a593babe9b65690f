cmake_minimum_required(VERSION 3.20)
# Runs PROGRAM with ARGUMENT where no display can be opened: it must answer, matching
# EXPECT, on standard output (or on standard error with STREAM=errors), and end with
# RESULT (0 unless given).
if(NOT DEFINED RESULT)
  set(RESULT 0)
endif()
separate_arguments(arguments UNIX_COMMAND "${ARGUMENT}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
    --unset=QT_QPA_PLATFORM ${PROGRAM} ${arguments}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result STREQUAL "${RESULT}")
  message(FATAL_ERROR "${ARGUMENT} ended with ${result}: ${errors}")
endif()
if(STREAM STREQUAL "errors")
  set(answer "${errors}")
else()
  set(answer "${output}")
endif()
if(NOT answer MATCHES "${EXPECT}")
  message(FATAL_ERROR "${ARGUMENT} printed: ${output}${errors}")
endif()
