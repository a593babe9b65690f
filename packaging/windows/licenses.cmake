# SPDX-License-Identifier: GPL-3.0-or-later
# The licence of everything the Windows bundle carries, one file per component in
# licenses/ beside the programs: in the zip and in the installed folder alike. Every text
# is taken from this machine, never written by hand: the project's LICENSE, and for what
# Debian built, Debian's copyright file of the package and the full licence texts it
# points at. A component that the bundle gains is one more call below, naming the files
# it brings (as globs relative to the bundle) and its texts; tests/package/check_licenses.sh
# fails on a file that no licence covers.
#
#   kestrova_bundled_license(FILE.txt "WHAT IT IS" COVERS GLOB... TEXTS PATH...)

function(kestrova_bundled_license file component)
  cmake_parse_arguments(ARG "" "" "COVERS;TEXTS" ${ARGN})
  list(JOIN ARG_COVERS " " covers)
  set(text "${component}\nCovers: ${covers}\n")
  foreach(path IN LISTS ARG_TEXTS)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "${path}, a licence text of ${component}, is missing: the bundle "
        "cannot go out without it (Debian ships it with the package that brings the component)")
    endif()
    file(READ "${path}" content)
    string(APPEND text "\n======== ${path}\n\n${content}")
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/licenses/${file})
  # Written only when it changed, as configure_file does.
  set(draft ${CMAKE_BINARY_DIR}/CMakeFiles/licenses/${file})
  file(WRITE ${draft} "${text}")
  configure_file(${draft} ${out} COPYONLY)
  install(FILES ${out} DESTINATION licenses)
endfunction()

set(debian_doc /usr/share/doc)
set(common /usr/share/common-licenses)

kestrova_bundled_license(kestrova-setup.txt
  "Kestrova Setup ${PROJECT_VERSION}: GNU General Public License, version 3 or later"
  COVERS kestrova-setup.exe kestrova-setup-cli.exe
  TEXTS ${PROJECT_SOURCE_DIR}/LICENSE)
# Qt is used under the LGPL 3, which is the GPL 3 with its additional permissions: both
# texts go with it. Debian's copyright file lists what Qt bundles (zlib, PCRE2, HarfBuzz,
# FreeType, libpng, libjpeg, ...) with their licences.
kestrova_bundled_license(Qt.txt
  "Qt ${Qt6_VERSION} (Qt Base), built from Debian's qt6-base source: GNU Lesser General Public License, version 3"
  COVERS Qt6*.dll platforms/*.dll styles/*.dll tls/*.dll sqldrivers/*.dll
  TEXTS ${debian_doc}/libqt6core6/copyright ${common}/LGPL-3 ${common}/GPL-3)
kestrova_bundled_license(GCC-runtime.txt
  "GCC's runtime libraries (libstdc++, libgcc) of Debian's MinGW-w64 cross compiler: GNU General Public License, version 3, with the GCC Runtime Library Exception"
  COVERS libstdc++-6.dll libgcc_s_seh-1.dll
  TEXTS ${debian_doc}/gcc-mingw-w64-x86-64-posix-runtime/copyright ${common}/GPL-3)
kestrova_bundled_license(MinGW-w64.txt
  "The MinGW-w64 runtime (winpthreads, and the start-up code in each program) of Debian's mingw-w64"
  COVERS libwinpthread-1.dll *.exe
  TEXTS ${debian_doc}/mingw-w64-x86-64-dev/copyright)
kestrova_bundled_license(SQLite.txt
  "SQLite, built into Qt's SQLite driver from Debian's sqlite3 source: in the public domain"
  COVERS sqldrivers/qsqlite.dll
  TEXTS ${debian_doc}/libsqlite3-0/copyright)
