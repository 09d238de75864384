// Pause and resume, and the play flag that records the host's last request.
#include "core/state.h"

extern "C" APCORE_API int apPause(int play) {
    if (checkPlayBack() == 0) {
        g_printerr("Pause error.\n");
        return -1;
    }
    PipelineRef pipeline;
    const GstState target = play != 0 ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    if (!pipeline || gst_element_set_state(pipeline.get(), target) == GST_STATE_CHANGE_FAILURE) {
        g_printerr("Pause error.\n");
        return -1;
    }
    customData.playing.store(play != 0 ? 1 : 0);
    customData.hostPaused.store(play != 0 ? 0 : 1);
    return 0;
}

extern "C" APCORE_API int apIsPlaying(void) { return customData.playing.load(); }
