# Cross-compiling apcore for 32-bit ARM, hard float (Debian's armhf, arm-linux-gnueabihf).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
#
# Two ways to find the target's libraries:
# - Debian multiarch (what `scripts/setup --armhf` installs): the armhf -dev packages live
#   beside the native ones under /usr, and arm-linux-gnueabihf-pkg-config reads their .pc files.
# - A sysroot, a copy of the device's root file system (with its -dev packages):
#   add -DCMAKE_SYSROOT=/path/to/sysroot. pkg-config then reads only the sysroot's .pc files and
#   prefixes their paths with it, and find_* searches only there.
#
# Test binaries run on the build machine through scripts/qemu-armhf (user-mode qemu-arm): gtest
# discovery after each link and ctest both go through it, so the suite runs unchanged.
#
# Overridable: APCORE_ARMHF_TRIPLET (default arm-linux-gnueabihf), CMAKE_C_COMPILER,
# CMAKE_CXX_COMPILER, PKG_CONFIG_EXECUTABLE, CMAKE_CROSSCOMPILING_EMULATOR.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

if(NOT APCORE_ARMHF_TRIPLET)
  set(APCORE_ARMHF_TRIPLET arm-linux-gnueabihf)
endif()
# try_compile projects read this file again; hand them the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES APCORE_ARMHF_TRIPLET)

if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${APCORE_ARMHF_TRIPLET}-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${APCORE_ARMHF_TRIPLET}-g++)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${APCORE_ARMHF_TRIPLET})
# GCC on ARM notes every std::vector iterator passed by value ("parameter passing ... changed
# in GCC 7.1"): an ABI note about objects built by GCC 6 and older, not a defect in this code.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# Programs come from the build machine; headers, libraries and CMake packages from the target.
# (With no sysroot and no CMAKE_FIND_ROOT_PATH, ONLY searches the host's /usr as usual, where
# CMAKE_LIBRARY_ARCHITECTURE picks lib/arm-linux-gnueabihf.)
if(CMAKE_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the target's .pc files and never the build machine's.
if(CMAKE_SYSROOT)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
  set(ENV{PKG_CONFIG_LIBDIR}
    "${CMAKE_SYSROOT}/usr/lib/${APCORE_ARMHF_TRIPLET}/pkgconfig:${CMAKE_SYSROOT}/usr/lib/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
  unset(ENV{PKG_CONFIG_PATH})
  if(NOT PKG_CONFIG_EXECUTABLE)
    find_program(PKG_CONFIG_EXECUTABLE NAMES ${APCORE_ARMHF_TRIPLET}-pkg-config pkg-config pkgconf
      DOC "pkg-config executable")
  endif()
elseif(NOT PKG_CONFIG_EXECUTABLE)
  find_program(PKG_CONFIG_EXECUTABLE NAMES ${APCORE_ARMHF_TRIPLET}-pkg-config
    DOC "pkg-config executable")
  if(NOT PKG_CONFIG_EXECUTABLE)
    message(FATAL_ERROR "${APCORE_ARMHF_TRIPLET}-pkg-config not found: run scripts/setup --armhf, "
                        "or pass -DCMAKE_SYSROOT=<device sysroot>")
  endif()
endif()

# Run target programs (tests, gtest discovery) under user-mode emulation.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(_apcore_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_apcore_root}/scripts/qemu-armhf")
  if(CMAKE_SYSROOT)
    # The loader and the libraries then come from the sysroot too.
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR "--sysroot=${CMAKE_SYSROOT}")
  endif()
  unset(_apcore_root)
endif()
