// What both libFuzzer targets share: the process's private folder, the GLib message policy
// (a CRITICAL on a thread of this process's own is a finding), the library's failure lines
// observed as a host sees them, and GLib's first quark block kept out of the leak reports.
#pragma once

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

namespace fuzzcommon {

// The name every thread of this process's own carries (threads inherit it from their creator):
// the fuzzing thread, the threads it starts, and the library's playback thread.
inline char ownThreadName[16];

// GStreamer 1.22's matroskademux, on some damaged WebM files, posts an error from an element that
// is already finalised: gst_element_message_full refuses it with this CRITICAL on the demuxer's
// streaming thread and leaks the error's two texts (fuzz/lsan.supp). libFuzzer looks for leaks
// only after an input that made more allocations than it freed, so that leak would otherwise be
// reported after some later input, which does not reproduce it. The input that showed the
// CRITICAL, and libFuzzer's second run of it, therefore each keep one allocation more
// (endInput), and the leak is reported with the input that made it.
constexpr const char *kKnownLeakCritical =
    "gst_element_message_full_with_details: assertion 'GST_IS_ELEMENT (element)' failed";
inline std::atomic<int> runsToCheck{0};

// Call at the end of every input.
inline void endInput() {
    static std::mutex lock;
    static void *kept[64];
    static size_t count = 0;
    if (runsToCheck.load() <= 0) return;
    runsToCheck.fetch_sub(1);
    std::lock_guard<std::mutex> guard(lock);
    if (count < std::size(kept)) kept[count++] = std::malloc(1);
}

// CRITICALs that GStreamer raises by itself on a thread of ours, each reproduced with
// gst-launch-1.0 playbin on the same input (no apcore involved). The pattern is GLib's simple
// one ('*' and '?').
struct KnownCritical {
    const char *pattern;
    const char *reason;
};
constexpr KnownCritical kGStreamerOwnCriticals[] = {
    // An Ogg file with two streams of one serial number: oggdemux refuses the second pad
    // ("Padname src_N is not unique", on its streaming thread) but still removes it when the
    // pipeline goes to NULL, which the library's playback thread does at the teardown.
    {"Padname * does not belong to element oggdemux* when removing",
     "GStreamer 1.22's oggdemux: a refused duplicate pad removed at the teardown"},
};

inline const KnownCritical *knownGStreamerCritical(const gchar *message) {
    for (const KnownCritical &known : kGStreamerOwnCriticals) {
        if (g_pattern_match_simple(known.pattern, message)) return &known;
    }
    return nullptr;
}

inline void onGlibMessage(const gchar *domain, GLogLevelFlags level, const gchar *message,
                          gpointer) {
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    const bool ours = std::strcmp(name, ownThreadName) == 0;
    std::fprintf(stderr, "[%s thread %s] %s: %s\n", ours ? "own" : "GStreamer streaming", name,
                 domain != nullptr ? domain : "", message);
    // A CRITICAL on a GStreamer streaming thread (named after its pad, "matroskademux0:sink")
    // comes from a demuxer or decoder reading hostile data and is GStreamer's own: printed only.
    if (ours && (level & G_LOG_LEVEL_CRITICAL) != 0) {
        const KnownCritical *known = knownGStreamerCritical(message);
        if (known == nullptr) abort();
        std::fprintf(stderr, "[own thread %s] not a finding: %s\n", name, known->reason);
    }
    if ((level & G_LOG_LEVEL_CRITICAL) != 0 && std::strstr(message, kKnownLeakCritical) != nullptr) {
        runsToCheck.store(2);
    }
}

// Ends a wait as soon as the library reports that the playback is over (see watchPlaybackEnd).
class EndSignal {
public:
    void reset() {
        std::lock_guard<std::mutex> guard(lock_);
        ended_ = false;
    }
    void set() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ended_ = true;
        }
        changed_.notify_all();
    }
    bool isSet() {
        std::lock_guard<std::mutex> guard(lock_);
        return ended_;
    }
    // True when set within timeout.
    template <class Duration> bool waitFor(Duration timeout) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [this] { return ended_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;
};

inline EndSignal playbackEnded;

// The library's own lines for a playback that ends by itself: at end of stream (also when no
// onPlaybackEnd is registered), at a pipeline error, or when the pipeline refused to start.
inline void onPrint(const gchar *text) {
    std::fputs(text, stdout);
    if (std::strncmp(text, "End-Of-Stream reached.", 22) == 0) playbackEnded.set();
}

inline void onPrintErr(const gchar *text) {
    std::fputs(text, stderr);
    if (std::strncmp(text, "Error received from element ", 28) == 0 ||
        std::strncmp(text, "Unable to set the pipeline to the playing state.", 48) == 0) {
        playbackEnded.set();
    }
}

// GLib's constructor allocates the first block of its quark table (2048 entries); when a process
// registers more quarks, GLib moves them to a bigger block and never frees the old one, on
// purpose (readers take no lock). gst_init alone registers about 2,400 here, so every process
// loses that 16 KiB block. The fuzzers run with fast (frame-pointer) allocation stacks, which
// stop in GLib and cannot name the constructor; so the block itself is found while it is still
// GLib's table, by the pointer in GLib's data segment that holds it, and handed to
// __lsan_ignore_object (ignoreGlibFirstQuarkBlock, which must run before gst_init).

// A quark table: a live heap block of 2048 pointers whose entries are the strings GLib returns
// for the first quarks (quark 0 has none).
inline bool isQuarkTable(uintptr_t word) {
    constexpr size_t kBlockBytes = 2048 * sizeof(char *);
    const void *block = reinterpret_cast<const void *>(word);
    if (word == 0 || (word % alignof(char *)) != 0) return false;
    if (__sanitizer_get_ownership(block) == 0) return false;
    if (__sanitizer_get_allocated_size(block) != kBlockBytes) return false;
    const char *const *entries = static_cast<const char *const *>(block);
    for (GQuark q = 1; q <= 8; ++q) {
        const char *text = g_quark_to_string(q);
        if (text == nullptr || entries[q] != text) return false;
    }
    return true;
}

// Looks through the writable segments of GLib for the pointer to its quark table.
inline int findQuarkTable(struct dl_phdr_info *info, size_t, void *data) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libglib-2.0.so") == nullptr) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) == 0) continue;
        const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        const uintptr_t end = begin + ph.p_memsz;
        constexpr uintptr_t kWord = sizeof(uintptr_t);
        for (uintptr_t at = (begin + kWord - 1) & ~(kWord - 1); at + kWord <= end; at += kWord) {
            uintptr_t word;
            std::memcpy(&word, reinterpret_cast<const void *>(at), sizeof word);
            if (isQuarkTable(word)) {
                *static_cast<uintptr_t *>(data) = word;
                return 1;
            }
        }
    }
    return 0;
}

// Returns whether the block was found.
inline bool ignoreGlibFirstQuarkBlock() {
    // The table is recognised by its first quarks. A process whose libraries have registered
    // none yet (the library links GLib alone; GObject and GStreamer come with its engine, later)
    // gets a few of its own first.
    static const char *const kFirstQuarks[] = {"apcore-fuzz-1", "apcore-fuzz-2", "apcore-fuzz-3",
                                               "apcore-fuzz-4", "apcore-fuzz-5", "apcore-fuzz-6",
                                               "apcore-fuzz-7", "apcore-fuzz-8"};
    for (const char *name : kFirstQuarks) g_quark_from_static_string(name);
    uintptr_t table = 0;
    dl_iterate_phdr(findQuarkTable, &table);
    if (table == 0) return false;
    __lsan_ignore_object(reinterpret_cast<const void *>(table));
    return true;
}

// A folder of this process's own under TMPDIR, removed at exit with the files named in it.
class PrivateDir {
public:
    void make() {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/apcore-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        path_ = pattern;
    }
    const std::string &path() const { return path_; }
    std::string file(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The process-wide set-up of both targets; call first in LLVMFuzzerInitialize.
inline void initialiseProcess() {
    pthread_getname_np(pthread_self(), ownThreadName, sizeof ownThreadName);
    g_log_set_default_handler(onGlibMessage, nullptr);
    g_set_print_handler(onPrint);
    g_set_printerr_handler(onPrintErr);
    if (!ignoreGlibFirstQuarkBlock()) {
        std::fprintf(stderr, "fuzz: GLib's first quark block was not found; a leak report of "
                             "16384 bytes from g_malloc at start-up is that block\n");
    }
}

}  // namespace fuzzcommon
