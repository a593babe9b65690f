# The Windows bundle: kestrova-setup.exe (and the console's kestrova-setup-cli.exe) with
# the Qt and MinGW runtime DLLs beside them and
# Qt's plugins in the folders Qt looks in next to the program, so the folder runs as it
# is, from anywhere. `cpack -G ZIP` packs it as kestrova-setup-<version>-windows-x86_64.zip,
# `cpack -G NSIS` as the installer (installer.cmake).
get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)

install(TARGETS kestrova-setup kestrova-setup-cli RUNTIME DESTINATION .)

# Every DLL as folder;file, the folder relative to the program's.
set(dlls)
set(qt_modules Core Gui Sql Widgets)
if(TARGET Qt6::Network)
  list(APPEND qt_modules Network)
endif()
foreach(module IN LISTS qt_modules)
  list(APPEND dlls ".;${qt_prefix}/bin/Qt6${module}.dll")
endforeach()
# The register is a SQLite file; this Qt's driver has SQLite built in. It has no
# PostgreSQL driver, so a shared register is refused on Windows with a message.
list(APPEND dlls "sqldrivers;${qt_prefix}/plugins/sqldrivers/qsqlite.dll")
# The platform plugin is required; the style makes the widgets look like Windows' own.
list(APPEND dlls "platforms;${qt_prefix}/plugins/platforms/qwindows.dll")
# rfc2217s:// needs a TLS backend: Schannel, Windows' own, so the bundle brings no
# TLS library. Without the plugin the program refuses rfc2217s:// rather than connect in
# the clear.
if(EXISTS "${qt_prefix}/plugins/tls/qschannelbackend.dll")
  list(APPEND dlls "tls;${qt_prefix}/plugins/tls/qschannelbackend.dll")
else()
  message(WARNING "Qt for Windows has no Schannel TLS plugin: rfc2217s:// will be refused")
endif()
if(EXISTS "${qt_prefix}/plugins/styles/qwindowsvistastyle.dll")
  list(APPEND dlls "styles;${qt_prefix}/plugins/styles/qwindowsvistastyle.dll")
endif()
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND dlls ".;${path}")
endforeach()

# Debian's MinGW runtime and this Qt carry debug information, two thirds of their size,
# which the bundle has no use for: the installed copies are stripped.
set(installed)
while(dlls)
  list(POP_FRONT dlls folder path)
  install(FILES "${path}" DESTINATION ${folder})
  get_filename_component(name "${path}" NAME)
  list(APPEND installed "${folder}/${name}")
endwhile()
install(CODE "
  foreach(dll IN ITEMS ${installed})
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dll}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
")

include(${CMAKE_CURRENT_LIST_DIR}/resources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/licenses.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kestrova-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "kestrova-setup-${PROJECT_VERSION}-windows-x86_64")
# The zip unpacks into one folder named like the file, not into the current one.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(${CMAKE_CURRENT_LIST_DIR}/installer.cmake)

include(CPack)
