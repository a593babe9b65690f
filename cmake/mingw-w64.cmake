# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread and Qt need) against the Qt that tools/qt-mingw.sh builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The Qt for Windows lives in a cache folder keyed by what built it; the script names it.
if(NOT KESTROVA_QT_MINGW)
  execute_process(
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../tools/qt-mingw.sh prefix
    OUTPUT_VARIABLE KESTROVA_QT_MINGW
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Qt for MinGW is not built yet: run bash tools/qt-mingw.sh build")
  endif()
  set(KESTROVA_QT_MINGW "${KESTROVA_QT_MINGW}" CACHE PATH "Qt built for MinGW-w64")
endif()

# libxlsxwriter for Windows, from its own cache folder in the same way.
if(NOT KESTROVA_XLSXWRITER_MINGW)
  execute_process(
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../tools/xlsxwriter-mingw.sh prefix
    OUTPUT_VARIABLE KESTROVA_XLSXWRITER_MINGW
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR
      "libxlsxwriter for MinGW is not built yet: run bash tools/xlsxwriter-mingw.sh build")
  endif()
  set(KESTROVA_XLSXWRITER_MINGW "${KESTROVA_XLSXWRITER_MINGW}" CACHE PATH
    "libxlsxwriter built for MinGW-w64")
endif()

# Windows libraries and Qt from their own roots; programs (moc, rcc, uic) from the host,
# whose Qt is the same version.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KESTROVA_QT_MINGW} ${KESTROVA_XLSXWRITER_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
