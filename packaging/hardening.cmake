# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening for what is built for Linux: the flags that dpkg-buildflags gives a
# package built with every hardening feature (stack protector, fortified C library calls,
# relocations read-only and bound at start), so that the .deb's programs carry what
# Debian's own carry. Optimisation and debug information stay the build type's. Only
# optimised builds get them: _FORTIFY_SOURCE needs the optimiser, and the debug and
# sanitizer presets check the code their own way.
option(KESTROVA_HARDENING "Build optimised builds with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT KESTROVA_HARDENING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
find_program(KESTROVA_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KESTROVA_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found (Debian package dpkg-dev): "
    "built without Debian's hardening flags")
  return()
endif()

function(kestrova_hardening_flags variable kind)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${KESTROVA_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The prefix map would point the debugger at sources relative to nowhere in a
  # developer's build.
  list(FILTER flags EXCLUDE REGEX "^-(g|O).*|^-f(file|debug|macro)-prefix-map=")
  set(${variable} ${flags} PARENT_SCOPE)
endfunction()

kestrova_hardening_flags(compile_flags CPPFLAGS)
kestrova_hardening_flags(cxx_flags CXXFLAGS)
kestrova_hardening_flags(link_flags LDFLAGS)
list(APPEND compile_flags ${cxx_flags})
set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
foreach(flag IN LISTS compile_flags)
  add_compile_options("$<${optimised}:${flag}>")
endforeach()
foreach(flag IN LISTS link_flags)
  add_link_options("$<${optimised}:${flag}>")
endforeach()
list(JOIN compile_flags " " shown_compile)
list(JOIN link_flags " " shown_link)
message(STATUS "Debian's hardening in optimised builds: ${shown_compile} ${shown_link}")
