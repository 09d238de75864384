# Builds a C host against the installed tree through pkg-config alone, then runs it.
#   PREFIX LIBDIR INCLUDEDIR VERSION PKG_CONFIG C_COMPILER SOURCE WORK EMULATOR CROSSCOMPILING
#   HOST_FLAGS (sanitizer options of the build, joined by "|") SYSROOT (the cross sysroot, if any)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
# The installed tree lies on the build machine, outside any target sysroot.
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
must_run("pkg-config --modversion" "${PKG_CONFIG}" --print-errors --modversion apcore)
string(STRIP "${must_run_out}" version)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "apcore.pc says version ${version}, the project is ${VERSION}")
endif()
must_run("pkg-config --cflags" "${PKG_CONFIG}" --print-errors --cflags apcore)
string(STRIP "${must_run_out}" cflags)
must_run("pkg-config --libs" "${PKG_CONFIG}" --print-errors --libs apcore)
string(STRIP "${must_run_out}" libs)
must_run("pkg-config --variable=libdir" "${PKG_CONFIG}" --variable=libdir apcore)
string(STRIP "${must_run_out}" libdir)

# The flags must lead into the installed tree, not to the configured prefix or the sources.
# (Paths are compared once resolved: a relocatable .pc may name them through its own place.)
function(expect_path what flags option wanted)
  file(REAL_PATH "${wanted}" wanted)
  separate_arguments(words UNIX_COMMAND "${flags}")
  foreach(word IN LISTS words)
    if(word MATCHES "^${option}(.+)$")
      file(REAL_PATH "${CMAKE_MATCH_1}" path)
      if(path STREQUAL wanted)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "pkg-config ${what} '${flags}' does not lead to ${wanted}: apcore.pc does "
                      "not describe the tree it was installed into")
endfunction()
expect_path(--cflags "${cflags}" -I "${PREFIX}/${INCLUDEDIR}")
expect_path(--libs "${libs}" -L "${PREFIX}/${LIBDIR}")
expect_path(--variable=libdir "${libdir}" "" "${PREFIX}/${LIBDIR}")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
separate_arguments(cflags_list UNIX_COMMAND "${cflags}")
separate_arguments(libs_list UNIX_COMMAND "${libs}")
string(REPLACE "|" ";" host_flags "${HOST_FLAGS}")
if(SYSROOT)
  list(APPEND host_flags "--sysroot=${SYSROOT}")
endif()
must_run("compiling the pkg-config host" "${C_COMPILER}" ${host_flags} -std=c99 -Wall -Wextra -Werror -pedantic
  ${cflags_list} "${SOURCE}" -o "${WORK}/pc_host" ${libs_list} "-Wl,-rpath,${libdir}")
run_host("${WORK}/pc_host" "apGetAVDiff=0 apIsPlaying=0\n")
# The installed library finds its engine (above, in-process) and its player process: a host in
# process mode gets a player once a call needs one.
file(WRITE "${WORK}/player_host.c"
  "#include <apcore.h>\n#include <stdio.h>\n"
  "int main(void) {\n"
  "    if (apSetIsolation(AP_ISOLATION_PROCESS) != 0) return 1;\n"
  "    long long avDiff = (long long)apGetAVDiff();\n"
  "    printf(\"player=%d\\n\", apGetPlayerPid() > 0);\n"
  "    return avDiff == 0 ? 0 : 1;\n"
  "}\n")
must_run("compiling the process-mode host" "${C_COMPILER}" ${host_flags} -std=c99 -Wall -Wextra -Werror
  -pedantic ${cflags_list} "${WORK}/player_host.c" -o "${WORK}/player_host" ${libs_list}
  "-Wl,-rpath,${libdir}")
# In a cross build (run under an emulator) the kernel cannot exec the installed armhf player: the host is
# pointed at a script that runs it under the same emulator (scripts/qemu-armhf exports
# APCORE_TARGET_EMULATOR to the programs it runs). Natively the library finds it on its own.
if(CROSSCOMPILING)
  file(GLOB_RECURSE players "${PREFIX}/*/apcore-player")
  list(LENGTH players found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "expected one installed apcore-player under ${PREFIX}, found: ${players}")
  endif()
  file(WRITE "${WORK}/player-emulated"
    "#!/bin/sh\nexec \"\${APCORE_TARGET_EMULATOR:?}\" \"${players}\" \"$@\"\n")
  file(CHMOD "${WORK}/player-emulated" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(EMULATOR "${CMAKE_COMMAND}|-E|env|APCORE_PLAYER=${WORK}/player-emulated|${EMULATOR}")
endif()
run_host("${WORK}/player_host" "player=1\n")
