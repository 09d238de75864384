// Keeps GLib's warnings and criticals and the sanitizers' reports visible while a test captures
// standard error with StdCapture: a CRITICAL made fatal by G_DEBUG=fatal-criticals, or a
// sanitizer's report, would otherwise be written into the capture and vanish with the process.
// Call keepReportsVisible() once, before the first capture; the reports then also go to the
// standard error the process started with. Sanitizer reports are left alone when the sanitizer
// options name a log_path (scripts/test-sanitizer collects the reports there).
#pragma once

#include <unistd.h>

#include <glib.h>

#include <cstdint>
#include <cstring>

extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

inline int originalStderr() {
    static const int fd = dup(2);
    return fd;
}

inline GLogWriterOutput teeLogWriter(GLogLevelFlags level, const GLogField *fields, gsize count,
                                     gpointer) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
        gchar *text = g_log_writer_format_fields(level, fields, count, FALSE);
        ssize_t written = write(originalStderr(), text, strlen(text));
        if (written >= 0) written = write(originalStderr(), "\n", 1);
        (void)written;
        g_free(text);
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

inline bool sanitizerLogPathSet() {
    for (const char *name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char *options = g_getenv(name);
        if (options != nullptr && strstr(options, "log_path=") != nullptr) return true;
    }
    return false;
}

inline void keepReportsVisible() {
    static bool done = false;
    if (done) return;
    done = true;
    const int fd = originalStderr();
    g_log_set_writer_func(teeLogWriter, nullptr, nullptr);
    if (__sanitizer_set_report_fd != nullptr && !sanitizerLogPathSet()) {
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
    }
}
