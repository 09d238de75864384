// The frame on show as PNG.
#include "apcore.h"

extern "C" APCORE_API int apSnapshotToFile(const char *) { return -1; }
extern "C" APCORE_API int apSnapshotToBuffer(void *, size_t, size_t *) { return -1; }
