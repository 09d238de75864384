# The environment of every test process: the GStreamer ranks of scripts/gst-env.sh, and a home,
# runtime, cache and temporary folder of the build's own, so that no test reads or leaves
# machine-wide state (a plugin's database, a registry, a sound server's socket).
#
# APCORE_TEST_ENV is a list for the ENVIRONMENT test property; APCORE_TEST_RUN_DIR holds the
# folders.
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/gst-env.sh apcore_ranks_line REGEX "^APCORE_GST_RANKS=")
string(REGEX REPLACE "^APCORE_GST_RANKS=" "" APCORE_GST_RANKS "${apcore_ranks_line}")
if(APCORE_GST_RANKS STREQUAL "")
  message(FATAL_ERROR "scripts/gst-env.sh does not set APCORE_GST_RANKS")
endif()

set(APCORE_TEST_RUN_DIR ${CMAKE_BINARY_DIR}/test-run)
foreach(dir home runtime cache config tmp)
  file(MAKE_DIRECTORY ${APCORE_TEST_RUN_DIR}/${dir})
endforeach()
# A sound client never starts a server of its own: a test that wants one starts it.
file(MAKE_DIRECTORY ${APCORE_TEST_RUN_DIR}/config/pulse)
file(WRITE ${APCORE_TEST_RUN_DIR}/config/pulse/client.conf "autospawn = no\n")
# A runtime folder must be private to its user (sound servers refuse one that is not).
file(CHMOD ${APCORE_TEST_RUN_DIR}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(APCORE_TEST_ENV
  "GST_DEBUG_NO_COLOR=1"
  "G_DEBUG=fatal-criticals"
  "GST_PLUGIN_FEATURE_RANK=${APCORE_GST_RANKS}"
  "HOME=${APCORE_TEST_RUN_DIR}/home"
  "XDG_RUNTIME_DIR=${APCORE_TEST_RUN_DIR}/runtime"
  "XDG_CACHE_HOME=${APCORE_TEST_RUN_DIR}/cache"
  "XDG_CONFIG_HOME=${APCORE_TEST_RUN_DIR}/config"
  "TMPDIR=${APCORE_TEST_RUN_DIR}/tmp"
  # No display of the machine's: a test that wants one starts its own.
  "DISPLAY=")
if(CMAKE_CROSSCOMPILING)
  # scripts/qemu-armhf turns this into GST_REGISTRY; scripts/test-armhf fills it once.
  list(APPEND APCORE_TEST_ENV "APCORE_ARMHF_REGISTRY=${CMAKE_BINARY_DIR}/gst-registry-armhf.bin")
else()
  list(APPEND APCORE_TEST_ENV "GST_REGISTRY=${CMAKE_BINARY_DIR}/gst-registry.bin")
endif()
