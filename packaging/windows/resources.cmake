# The resources of the two Windows programs: the icon, the version information and the
# application manifest, from one template, so that the programs, the installer and the
# "Apps" entry say the same.
set(KESTROVA_PRODUCT_NAME "Kestrova Setup")
set(KESTROVA_PUBLISHER "Kestrova Setup maintainers")

# Windows versions have four numbers; the project's missing ones are 0.
set(numbers)
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND numbers 0)
  else()
    list(APPEND numbers ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN numbers "," KESTROVA_RC_VERSION_NUMBERS)
list(JOIN numbers "." KESTROVA_WINDOWS_VERSION)

set(KESTROVA_RC_ICON "${CMAKE_CURRENT_LIST_DIR}/kestrova-setup.ico")
set(KESTROVA_RC_COMPANY "${KESTROVA_PUBLISHER}")
set(KESTROVA_RC_PRODUCT "${KESTROVA_PRODUCT_NAME}")
foreach(program IN ITEMS kestrova-setup kestrova-setup-cli)
  set(KESTROVA_RC_NAME ${program})
  if(program STREQUAL kestrova-setup)
    # The task manager lists a program by this text.
    set(KESTROVA_RC_DESCRIPTION "${KESTROVA_PRODUCT_NAME}")
    set(KESTROVA_RC_MANIFEST_NAME "Kestrova.Setup.Window")
  else()
    set(KESTROVA_RC_DESCRIPTION "${KESTROVA_PRODUCT_NAME} command line")
    set(KESTROVA_RC_MANIFEST_NAME "Kestrova.Setup.CommandLine")
  endif()
  set(KESTROVA_RC_MANIFEST ${CMAKE_BINARY_DIR}/packaging/${program}.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/program.manifest.in ${KESTROVA_RC_MANIFEST} @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/program.rc.in
    ${CMAKE_BINARY_DIR}/packaging/${program}.rc @ONLY)
  target_sources(${program} PRIVATE ${CMAKE_BINARY_DIR}/packaging/${program}.rc)
endforeach()
