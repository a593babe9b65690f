# The Windows installer beside the zip, from the same files: `cpack` (in build-windows)
# makes kestrova-setup-<version>-windows-x86_64-setup.exe with NSIS (Debian's nsis,
# makensis) from the template beside this file, which installs for the current user by
# default; CPack's own asks for administrator rights.
find_program(KESTROVA_MAKENSIS makensis)
if(NOT KESTROVA_MAKENSIS)
  message(WARNING "makensis not found (Debian package nsis): cpack makes the zip only")
  return()
endif()

list(APPEND CPACK_GENERATOR NSIS)
set(CPACK_NSIS_EXECUTABLE "${KESTROVA_MAKENSIS}")
# CPack looks for NSIS.template.in here first.
set(CPACK_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
set(CPACK_PACKAGE_VENDOR "${KESTROVA_PUBLISHER}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${KESTROVA_PRODUCT_NAME}")
set(CPACK_NSIS_DISPLAY_NAME "${KESTROVA_PRODUCT_NAME}")
set(CPACK_NSIS_PACKAGE_NAME "${KESTROVA_PRODUCT_NAME}")
# What the template uses beyond CPack's own.
set(CPACK_KESTROVA_PRODUCT "${KESTROVA_PRODUCT_NAME}")
set(CPACK_KESTROVA_WINDOWS_VERSION "${KESTROVA_WINDOWS_VERSION}")
set(CPACK_KESTROVA_ICON "${CMAKE_CURRENT_LIST_DIR}/kestrova-setup.ico")
# The zip's top folder and file name are the zip's alone.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack-generators.cmake")
