# Configures, builds and runs a project that finds the installed apcore with find_package.
#   PREFIX LIBDIR SOURCE_DIR WORK GENERATOR MAKE_PROGRAM C_COMPILER TOOLCHAIN_FILE EMULATOR
#   CROSSCOMPILING HOST_FLAGS (sanitizer options of the build, joined by "|") SYSROOT
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE "${WORK}")
set(args -S "${SOURCE_DIR}" -B "${WORK}" -G "${GENERATOR}"
  "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DAPCORE_EXPECTED_PREFIX=${PREFIX}"
  "-DCMAKE_C_COMPILER=${C_COMPILER}")
if(HOST_FLAGS)
  string(REPLACE "|" " " host_flags "${HOST_FLAGS}")
  list(APPEND args "-DCMAKE_C_FLAGS=${host_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${host_flags}")
endif()
if(MAKE_PROGRAM)
  list(APPEND args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(TOOLCHAIN_FILE)
  # A cross toolchain may confine package searches to its sysroot, and the prefix lies outside
  # it: name the package directory itself.
  list(APPEND args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}"
                   "-Dapcore_DIR=${PREFIX}/${LIBDIR}/cmake/apcore")
endif()
if(SYSROOT)
  list(APPEND args "-DCMAKE_SYSROOT=${SYSROOT}")
endif()
must_run("configuring the find_package host" "${CMAKE_COMMAND}" ${args})
must_run("building the find_package host" "${CMAKE_COMMAND}" --build "${WORK}")
run_host("${WORK}/consumer_host" "apGetAVDiff=0 apIsPlaying=0\n")
