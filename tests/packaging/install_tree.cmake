# Installs the build tree into a fresh prefix and checks what lands there.
#   BUILD_DIR PREFIX LIBDIR LIBEXECDIR INCLUDEDIR VERSION
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE "${PREFIX}")
must_run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}")

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(lib "${PREFIX}/${LIBDIR}")
foreach(file IN ITEMS
    "${PREFIX}/${INCLUDEDIR}/apcore.h"
    "${lib}/libapcore.so.${VERSION}"
    "${lib}/apcore/libapcore-engine.so"
    "${PREFIX}/${LIBEXECDIR}/apcore/apcore-player"
    "${lib}/pkgconfig/apcore.pc"
    "${lib}/cmake/apcore/apcoreConfig.cmake"
    "${lib}/cmake/apcore/apcoreConfigVersion.cmake"
    "${lib}/cmake/apcore/apcoreTargets.cmake")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The development link and the SONAME link point at the versioned file.
foreach(link IN ITEMS "${lib}/libapcore.so" "${lib}/libapcore.so.${major}")
  if(NOT IS_SYMLINK "${link}")
    message(FATAL_ERROR "not a symbolic link: ${link}")
  endif()
  file(REAL_PATH "${link}" target)
  if(NOT target STREQUAL "${lib}/libapcore.so.${VERSION}")
    message(FATAL_ERROR "${link} leads to ${target}")
  endif()
endforeach()
