# Configures, builds and runs a project that finds the installed apcore with find_package.
#   PREFIX LIBDIR SOURCE_DIR WORK GENERATOR MAKE_PROGRAM C_COMPILER TOOLCHAIN_FILE EMULATOR
#   CROSSCOMPILING HOST_FLAGS (sanitizer options of the build, joined by "|") SYSROOT
#   PACKAGE_DIR, EXPECTED_INCLUDE: instead of PREFIX, the build tree's package (apcore_DIR) and
#   the header folder its target must give
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE "${WORK}")
set(args -S "${SOURCE_DIR}" -B "${WORK}" -G "${GENERATOR}" "-DCMAKE_C_COMPILER=${C_COMPILER}")
if(PACKAGE_DIR)
  # The build tree's package: apcore_DIR names the build folder; the header is the sources'.
  list(APPEND args "-Dapcore_DIR=${PACKAGE_DIR}" "-DAPCORE_EXPECTED_DIR=${PACKAGE_DIR}"
                   "-DAPCORE_EXPECTED_INCLUDE=${EXPECTED_INCLUDE}")
else()
  list(APPEND args "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DAPCORE_EXPECTED_PREFIX=${PREFIX}")
endif()
if(HOST_FLAGS)
  string(REPLACE "|" " " host_flags "${HOST_FLAGS}")
  list(APPEND args "-DCMAKE_C_FLAGS=${host_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${host_flags}")
endif()
if(MAKE_PROGRAM)
  list(APPEND args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(TOOLCHAIN_FILE)
  list(APPEND args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
  if(NOT PACKAGE_DIR)
    # A cross toolchain may confine package searches to its sysroot, and the prefix lies
    # outside it: name the package directory itself.
    list(APPEND args "-Dapcore_DIR=${PREFIX}/${LIBDIR}/cmake/apcore")
  endif()
endif()
if(SYSROOT)
  list(APPEND args "-DCMAKE_SYSROOT=${SYSROOT}")
endif()
must_run("configuring the find_package host" "${CMAKE_COMMAND}" ${args})
must_run("building the find_package host" "${CMAKE_COMMAND}" --build "${WORK}")
run_host("${WORK}/consumer_host" "apGetAVDiff=0 apIsPlaying=0\n")
