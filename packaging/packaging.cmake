# Installed like any desktop program: the binary, a desktop entry and hicolor icons where
# desktops look for them. `cmake --install` uses these rules; `cpack -G DEB` packs the
# same tree under /usr. On Windows: one folder with the program and every DLL it needs.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/bundle.cmake)
  return()
endif()

include(GNUInstallDirs)

set(KESTROVA_ICON_SIZES 16 24 32 48 64 128 256)

# cpack and `cmake --install` install what was built and build nothing: on a tree that was
# only configured, say what to run rather than name the first missing file.
install(CODE "
  foreach(program IN ITEMS \"$<TARGET_FILE:kestrova-setup>\" \"$<TARGET_FILE:kestrova-setup-cli>\")
    if(NOT EXISTS \"\${program}\")
      message(FATAL_ERROR \"\${program} is not built: build first (cmake --build ${CMAKE_BINARY_DIR}), \"
        \"or make the package with cmake --build ${CMAKE_BINARY_DIR} --target package\")
    endif()
  endforeach()
")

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
# The project has no public address yet; a release build sets a real one.
set(KESTROVA_PACKAGE_MAINTAINER "Kestrova Setup maintainers <maintainers@kestrova.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

# CHANGELOG.md is where a version's changes are written; the Debian changelog and the
# AppStream release notes are made from it, so the three never disagree.
set(changelog_source ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(changelog_script ${CMAKE_CURRENT_LIST_DIR}/changelog.awk)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_source} ${changelog_script})
find_program(KESTROVA_AWK awk REQUIRED)
function(kestrova_from_changelog variable format)
  execute_process(COMMAND ${KESTROVA_AWK} -v format=${format} -v package=kestrova-setup
      "-v" "maintainer=${KESTROVA_PACKAGE_MAINTAINER}" -f ${changelog_script} ${changelog_source}
    OUTPUT_VARIABLE text ERROR_VARIABLE problem RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "CHANGELOG.md: ${problem}")
  endif()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
kestrova_from_changelog(newest version)
string(REGEX REPLACE "[ \n].*" "" newest_version "${newest}")
if(NOT newest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest version is ${newest_version}, the project's "
    "${PROJECT_VERSION}: give the version a heading of its own there")
endif()
kestrova_from_changelog(KESTROVA_APPSTREAM_RELEASES appstream)
kestrova_from_changelog(debian_changelog debian)
# Written only when it changed, so that a configure alone compresses nothing anew.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog.new "${debian_changelog}")
configure_file(${CMAKE_BINARY_DIR}/packaging/changelog.new ${CMAKE_BINARY_DIR}/packaging/changelog
  COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrova-setup.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${KESTROVA_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${KESTROVA_APPSTREAM_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The command line beside the window program, a man page for each program, and the
# completion of the command line's commands and options for bash, zsh and fish, each
# where Debian's shell looks. Man pages go out compressed, as Debian keeps them.
install(TARGETS kestrova-setup-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/completions/kestrova-setup-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/completions/_kestrova-setup-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/completions/kestrova-setup-cli.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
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

# Where Debian keeps a package's licence and changes: the machine-readable copyright
# file, and the changelog compressed as Debian compresses it (no time stamp, so the
# same sources make the same package).
set(KESTROVA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kestrova-setup)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${KESTROVA_DOC_DIR})
if(KESTROVA_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${KESTROVA_GZIP} -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${KESTROVA_DOC_DIR})
else()
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog DESTINATION ${KESTROVA_DOC_DIR})
endif()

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
