// The library's printed lines: progress to standard output, failures to standard error, or to
// the host's log callback, or nowhere (apSetLog).
//
// The mode, callback and user pointer are read under routeLock and the callback is called
// without it. apSetLog waits until no other thread runs the log callback any more, so a callback
// it has replaced is never called again once it returns (except one that calls apSetLog from
// inside itself, which is still running on its own thread then).
#include "core/log.h"

#include <cstdarg>
#include <mutex>

#include "apcore.h"
#include "core/callbacks.h"

namespace {

std::mutex routeLock;
int routeMode = AP_LOG_STANDARD;       // guarded by routeLock
ApLogCallback routeCallback = nullptr; // guarded by routeLock
void *routeUser = nullptr;             // guarded by routeLock
struct LogCalls;
CallbackCalls<LogCalls> logCalls;      // the calls running, counted under routeLock

void writeFormatted(bool error, const char *format, va_list args) G_GNUC_PRINTF(2, 0);

void writeFormatted(bool error, const char *format, va_list args) {
    int mode;
    ApLogCallback callback;
    void *user;
    {
        std::lock_guard<std::mutex> guard(routeLock);
        mode = routeMode;
        callback = routeCallback;
        user = routeUser;
        if (mode == AP_LOG_SILENT) return;
        if (mode == AP_LOG_CALLBACK) logCalls.begin_locked();
    }
    gchar *text = g_strdup_vprintf(format, args);
    if (mode == AP_LOG_CALLBACK) {
        const int stream = error ? AP_LOG_STDERR : AP_LOG_STDOUT;
        logCalls.run(routeLock, [&] { callback(stream, text, user); });
    } else if (error) {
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

extern "C" APCORE_API int apSetLog(int mode, ApLogCallback callback, void *user) {
    if (mode != AP_LOG_STANDARD && mode != AP_LOG_SILENT && mode != AP_LOG_CALLBACK) return -1;
    if (mode == AP_LOG_CALLBACK && callback == nullptr) return -1;
    std::unique_lock<std::mutex> lock(routeLock);
    routeMode = mode;
    routeCallback = mode == AP_LOG_CALLBACK ? callback : nullptr;
    routeUser = mode == AP_LOG_CALLBACK ? user : nullptr;
    logCalls.waitForOthers(lock);
    return 0;
}
