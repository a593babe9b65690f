# Read by cpack for each generator: the installer has a name of its own, and installs the
# files themselves rather than the zip's top folder.
set(CPACK_PACKAGE_FILE_NAME "kestrova-setup-${CPACK_PACKAGE_VERSION}-windows-x86_64")
if(CPACK_GENERATOR STREQUAL "NSIS")
  string(APPEND CPACK_PACKAGE_FILE_NAME "-setup")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
