# The GStreamer environment of every program the project runs (tests, demo, bench, fuzzing).
# Sourced by the scripts; cmake/ApcoreTestEnv.cmake reads APCORE_GST_RANKS from this file, so the
# list below is the one place that names these elements.
#
# Kept out of the automatic output choice (autoaudiosink, autovideosink):
#   dfbvideosink   crashes the process on a machine without a display
#   kmssink        spends about a second failing on every preroll without a display
#   jackaudiosink  its client library keeps a machine-wide database in /dev/shm, and one written
#                  by an emulated armhf process makes every later native process leak and warn
#   openalsink     OpenAL tries its own JACK backend, which opens the same database
# A host on a device names its outputs (apSetAudioSink, apSetVideoSink) instead.
APCORE_GST_RANKS=dfbvideosink:NONE,kmssink:NONE,jackaudiosink:NONE,openalsink:NONE
export GST_PLUGIN_FEATURE_RANK="${APCORE_GST_RANKS}${GST_PLUGIN_FEATURE_RANK:+,$GST_PLUGIN_FEATURE_RANK}"
export GST_DEBUG_NO_COLOR=1
