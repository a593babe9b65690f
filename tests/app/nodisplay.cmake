# Runs PROGRAM with ARGUMENT where no display can be opened: it must answer on
# standard output, matching EXPECT, and end successfully.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
    --unset=QT_QPA_PLATFORM ${PROGRAM} ${ARGUMENT}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "${ARGUMENT} ended with ${result}: ${errors}")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "${ARGUMENT} printed: ${output}")
endif()
