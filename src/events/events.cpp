// Events to the host and what it can pull: state, buffering, the last error, media information.
#include "apcore.h"

extern "C" APCORE_API int apSetEventCallback(ApEventCallback, void *) { return -1; }
extern "C" APCORE_API int apGetState(void) { return AP_STATE_IDLE; }
extern "C" APCORE_API int apGetBufferingPercent(void) { return 100; }
extern "C" APCORE_API int apGetLastError(char *, size_t) { return AP_ERROR_NONE; }
extern "C" APCORE_API int apGetMediaInfo(const char *, char *, size_t) { return -1; }
