# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread and Qt need) against the Qt that tools/qt-mingw.sh builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Qt and libxlsxwriter for Windows each live in a cache folder keyed by what built them;
# the script that builds one names its folder.
function(kestrova_cached_prefix variable script what)
  if(NOT ${variable})
    execute_process(
      COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/${script} prefix
      OUTPUT_VARIABLE prefix
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${what} for MinGW is not built yet: run bash tools/${script} build")
    endif()
    set(${variable} "${prefix}" CACHE PATH "${what} built for MinGW-w64")
  endif()
endfunction()
kestrova_cached_prefix(KESTROVA_QT_MINGW qt-mingw.sh Qt)
kestrova_cached_prefix(KESTROVA_XLSXWRITER_MINGW xlsxwriter-mingw.sh libxlsxwriter)

# Windows libraries and Qt from their own roots; programs (moc, rcc, uic) from the host,
# whose Qt is the same version.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KESTROVA_QT_MINGW} ${KESTROVA_XLSXWRITER_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
