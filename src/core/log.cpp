// The library's printed lines: progress to standard output, failures to standard error.
#include "core/log.h"

#include <cstdarg>

#include "apcore.h"

namespace {

void writeFormatted(bool error, const char *format, va_list args) {
    gchar *text = g_strdup_vprintf(format, args);
    if (error) {
        g_printerr("%s", text);
    } else {
        g_print("%s", text);
    }
    g_free(text);
}

}  // namespace

void apOut(const char *format, ...) {
    va_list args;
    va_start(args, format);
    writeFormatted(false, format, args);
    va_end(args);
}

void apErr(const char *format, ...) {
    va_list args;
    va_start(args, format);
    writeFormatted(true, format, args);
    va_end(args);
}

extern "C" APCORE_API int apSetLog(int, ApLogCallback, void *) { return -1; }
