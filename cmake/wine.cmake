# The Windows build runs its tests here under Wine. tools/wine-run.sh keeps Wine away
# from this machine's serial ports; the wrapper made below gives it this build's prefix
# and the folders of the DLLs, so `build-windows/wine-run PROGRAM.exe` runs any of them.
get_filename_component(KESTROVA_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)

# libstdc++, libgcc and winpthread come with the compiler.
set(KESTROVA_MINGW_RUNTIME_DLLS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
set(KESTROVA_MINGW_RUNTIME_DIRS)
foreach(dll IN LISTS KESTROVA_MINGW_RUNTIME_DLLS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The MinGW runtime ${dll} was not found")
  endif()
  get_filename_component(dir "${path}" DIRECTORY)
  list(APPEND KESTROVA_MINGW_RUNTIME_DIRS "${dir}")
  list(APPEND KESTROVA_MINGW_RUNTIME_PATHS "${path}")
endforeach()
list(REMOVE_DUPLICATES KESTROVA_MINGW_RUNTIME_DIRS)

set(KESTROVA_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
list(JOIN KESTROVA_MINGW_RUNTIME_DIRS ":" runtime_dirs)
set(KESTROVA_WINE_PATH "${KESTROVA_QT_PREFIX}/bin:${KESTROVA_XLSXWRITER_MINGW}/bin:${runtime_dirs}")
set(KESTROVA_WINE_RUN "${CMAKE_BINARY_DIR}/wine-run")
file(CONFIGURE OUTPUT "${KESTROVA_WINE_RUN}" @ONLY CONTENT [[#!/usr/bin/env bash
# Made by CMake: runs one of this build's Windows programs under Wine.
export WINEPREFIX="${WINEPREFIX:-@KESTROVA_WINE_PREFIX@}"
export KESTROVA_WINE_PATH="@KESTROVA_WINE_PATH@${KESTROVA_WINE_PATH:+:$KESTROVA_WINE_PATH}"
exec bash "@PROJECT_SOURCE_DIR@/tools/wine-run.sh" "$@"
]])
file(CHMOD "${KESTROVA_WINE_RUN}" FILE_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${KESTROVA_WINE_RUN}")

# Wine passes a WINE-prefixed variable on without its prefix, and QT_* not at all.
set(KESTROVA_TEST_ENVIRONMENT WINEQT_QPA_PLATFORM=offscreen)
# Paths that tests are given must name the Unix root through Wine's drive Z:.
set(KESTROVA_TEST_PATH_PREFIX "Z:")
