// How apSeek seeks: to a key unit or exactly.
#include "apcore.h"

extern "C" APCORE_API int apSetSeekMode(int) { return -1; }
extern "C" APCORE_API int apGetSeekMode(void) { return AP_SEEK_KEY_UNIT; }
