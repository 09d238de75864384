// The version of the library's additions, as the loaded library answers it.
#include "apcore.h"

extern "C" APCORE_API int apGetVersion(void) {
    return APCORE_VERSION_MAJOR * 10000 + APCORE_VERSION_MINOR * 100 + APCORE_VERSION_PATCH;
}
