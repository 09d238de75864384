# Builds a C host against the build tree through pkg-config alone (PKG_CONFIG_PATH=<build>, which
# holds apcore-uninstalled.pc), with no flag of its own for the run time, then runs it: the
# library must be found through the rpath that the .pc file gives.
#   BUILD_DIR LIBRARY_DIR INCLUDE_DIR VERSION PKG_CONFIG C_COMPILER SOURCE WORK EMULATOR
#   CROSSCOMPILING HOST_FLAGS (sanitizer options of the build, joined by "|") SYSROOT
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(ENV{PKG_CONFIG_PATH} "${BUILD_DIR}")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
unset(ENV{PKG_CONFIG_DISABLE_UNINSTALLED})
must_run("pkg-config --modversion" "${PKG_CONFIG}" --print-errors --modversion apcore)
string(STRIP "${must_run_out}" version)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "apcore-uninstalled.pc says version ${version}, the project is ${VERSION}")
endif()
must_run("pkg-config --uninstalled" "${PKG_CONFIG}" --uninstalled apcore)
must_run("pkg-config --cflags" "${PKG_CONFIG}" --print-errors --cflags apcore)
string(STRIP "${must_run_out}" cflags)
must_run("pkg-config --libs" "${PKG_CONFIG}" --print-errors --libs apcore)
string(STRIP "${must_run_out}" libs)

# Exactly the build's library folder (also as the rpath) and the sources' header folder.
separate_arguments(cflags_list UNIX_COMMAND "${cflags}")
separate_arguments(libs_list UNIX_COMMAND "${libs}")
if(NOT "-I${INCLUDE_DIR}" IN_LIST cflags_list)
  message(FATAL_ERROR "pkg-config --cflags '${cflags}' does not name ${INCLUDE_DIR}")
endif()
foreach(flag IN ITEMS "-L${LIBRARY_DIR}" "-Wl,-rpath,${LIBRARY_DIR}" "-lapcore")
  if(NOT flag IN_LIST libs_list)
    message(FATAL_ERROR "pkg-config --libs '${libs}' has no ${flag}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(REPLACE "|" ";" host_flags "${HOST_FLAGS}")
if(SYSROOT)
  list(APPEND host_flags "--sysroot=${SYSROOT}")
endif()
must_run("compiling the build-tree host" "${C_COMPILER}" ${host_flags} -std=c99 -Wall -Wextra
  -Werror -pedantic ${cflags_list} "${SOURCE}" -o "${WORK}/pc_host" ${libs_list})
# No LD_LIBRARY_PATH: the rpath alone finds the library.
unset(ENV{LD_LIBRARY_PATH})
run_host("${WORK}/pc_host" "apGetAVDiff=0 apIsPlaying=0\n")
