# Installed like any desktop program: the binary, a desktop entry and hicolor icons where
# desktops look for them. `cmake --install` uses these rules; `cpack -G DEB` packs the
# same tree under /usr. On Windows: one folder with the program and every DLL it needs.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/bundle.cmake)
  return()
endif()

include(GNUInstallDirs)

set(KESTROVA_ICON_SIZES 16 24 32 48 64 128 256)

install(TARGETS kestrova-setup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kestrova-setup.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size IN LISTS KESTROVA_ICON_SIZES)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${size}x${size}/kestrova-setup.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/kestrova-setup.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Setup files open with the program: their MIME type, which the desktop entry names.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kestrova-setup.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# What software centres show. The project has no public address yet: the identifier and
# the address (of the screenshots too, which docs/ holds) are placeholders that a
# release sets.
set(KESTROVA_APPSTREAM_ID "invalid.kestrova.setup"
  CACHE STRING "AppStream component identifier (reverse DNS)")
set(KESTROVA_HOMEPAGE "https://kestrova.invalid"
  CACHE STRING "Project address; screenshots are expected under <address>/screenshots")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrova-setup.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${KESTROVA_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${KESTROVA_APPSTREAM_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The command line beside the window program, a man page for each program, and bash
# completion of the command line's commands and options. Man pages go out compressed,
# as Debian keeps them.
install(TARGETS kestrova-setup-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/completions/kestrova-setup-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_program(KESTROVA_GZIP gzip)
foreach(page kestrova-setup.1 kestrova-setup-cli.1)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  if(KESTROVA_GZIP)
    set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CMAKE_BINARY_DIR}/man/${page}
      COMMAND ${KESTROVA_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/${page}
      DEPENDS ${source} VERBATIM)
    list(APPEND KESTROVA_MAN_PAGES ${compressed})
  else()
    list(APPEND KESTROVA_MAN_PAGES ${source})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${KESTROVA_MAN_PAGES})
install(FILES ${KESTROVA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The project has no public address yet; a release build sets a real one.
set(KESTROVA_PACKAGE_MAINTAINER "Kestrova Setup maintainers <maintainers@kestrova.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${KESTROVA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build is RelWithDebInfo; the installed program needs none of that debug data.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Reads the setup stored in a COMLI, MODBUS or HF RS232 radio unit attached\n\
to a serial port, programs a new setup into it, and keeps setups in\n\
128-byte .eep files.")
# dpkg-shlibdeps names the Qt libraries the binary links; the font is added by hand
# because the window lays out its controls for Arial's metrics, which Liberation Sans
# shares, and nothing the binary links would pull it in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's SQL drivers are plugins, which dpkg-shlibdeps cannot see: the register is a
# SQLite file by default, and a shared one needs the PostgreSQL driver.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, libqt6sql6-sqlite")
# Without it a Wayland session runs the program through XWayland, which works.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")

include(CPack)
