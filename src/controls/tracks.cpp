// Volume and mute, the media's tracks and subtitles.
#include "apcore.h"

extern "C" APCORE_API int apSetVolume(double) { return -1; }
extern "C" APCORE_API double apGetVolume(void) { return 1.0; }
extern "C" APCORE_API int apSetMute(int) { return -1; }
extern "C" APCORE_API int apGetMute(void) { return 0; }
extern "C" APCORE_API int apGetTrackCount(int) { return -1; }
extern "C" APCORE_API int apGetTrackInfo(int, int, char *, size_t, char *, size_t) { return -1; }
extern "C" APCORE_API int apGetCurrentTrack(int) { return -1; }
extern "C" APCORE_API int apSetCurrentTrack(int, int) { return -1; }
extern "C" APCORE_API int apSetSubtitles(int) { return -1; }
extern "C" APCORE_API int apSetSubtitleFile(const char *) { return -1; }
