// The host's own window for the video.
#include "apcore.h"

extern "C" APCORE_API int apSetWindow(uint64_t) { return -1; }
extern "C" APCORE_API int apSetRenderRectangle(int, int, int, int) { return -1; }
extern "C" APCORE_API int apExpose(void) { return -1; }
