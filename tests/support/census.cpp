/*
 * Takes counts by name from /proc/self and from GStreamer's leaks tracer, and compares them. The
 * tracer has to be requested through the environment before gst_init, then looked up with
 * leaksTracer() and passed to objectChangesSinceCheckpoint(). Descriptor counts are snapshots to
 * be compared with difference(), whereas the tracer's counts are already changes.
 */
#include "support/census.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

bool requestLeaksTracer() {
    const char *tracers = g_getenv("GST_TRACERS");
    if (tracers == nullptr || *tracers == '\0') {
        g_setenv("GST_TRACERS", "leaks", TRUE);
    } else if (g_strstr_len(tracers, -1, "leaks") == nullptr) {
        // Tracers already asked for are kept: "stats" becomes "stats;leaks".
        const std::string both = std::string(tracers) + ";leaks";
        g_setenv("GST_TRACERS", both.c_str(), TRUE);
    }
    return true;
}

Census openDescriptors() {
    Census kinds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return kinds;
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        // The descriptor that opendir itself holds is left out, as it exists only during the
        // count.
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[512];
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        std::string kind = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
        // The inode number is cut off so that descriptors of one kind add up: "socket:[123]"
        // becomes "socket". For anon_inode the bracket holds the kind itself, so it stays.
        const size_t bracket = kind.find(":[");
        if (bracket != std::string::npos && kind.compare(0, 10, "anon_inode") != 0)
            kind.erase(bracket);
        ++kinds[kind];
    }
    closedir(dir);
    return kinds;
}

int threadCount() {
    int count = 0;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

GstTracer *leaksTracer() {
    GstTracer *found = nullptr;
    GList *tracers = gst_tracing_get_active_tracers();
    for (GList *item = tracers; item != nullptr; item = item->next) {
        // Takes a reference of its own, because freeing the list below drops the one the list
        // holds.
        if (found == nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(item->data), "GstLeaksTracer") == 0)
            found = static_cast<GstTracer *>(gst_object_ref(item->data));
    }
    g_list_free_full(tracers, gst_object_unref);
    return found;
}

Census objectChangesSinceCheckpoint(GstTracer *tracer) {
    Census types;
    GstStructure *checkpoint = nullptr;
    g_signal_emit_by_name(tracer, "activity-get-checkpoint", &checkpoint);
    if (checkpoint == nullptr) return types;
    const struct {
        const char *field;
        int sign;
    } kLists[] = {{"objects-created-list", 1}, {"objects-removed-list", -1}};
    for (const auto &list : kLists) {
        const GValue *entries = gst_structure_get_value(checkpoint, list.field);
        const guint size = entries != nullptr ? gst_value_list_get_size(entries) : 0;
        for (guint i = 0; i < size; ++i) {
            const GstStructure *entry =
                gst_value_get_structure(gst_value_list_get_value(entries, i));
            const gchar *type = gst_structure_get_string(entry, "type-name");
            // Created and removed objects of a type offset each other: 3 created and 1 removed
            // give 2, and equal numbers leave an entry of 0.
            types[type != nullptr ? type : "?"] += list.sign;
        }
    }
    gst_structure_free(checkpoint);
    return types;
}

// Signed counts can cancel across types: +1 for one and -1 for another give 0.
int total(const Census &census) {
    int sum = 0;
    for (const auto &item : census) sum += item.second;
    return sum;
}

std::string difference(const Census &before, const Census &after) {
    std::map<std::string, int> delta;
    // Kinds found on one side only count as 0 on the other, so pipe 2 before and 4 after gives
    // "pipe +2", and a vanished socket gives "socket -1".
    for (const auto &item : after) delta[item.first] += item.second;
    for (const auto &item : before) delta[item.first] -= item.second;
    std::ostringstream text;
    for (const auto &item : delta) {
        if (item.second == 0) continue;
        text << (text.tellp() > 0 ? ", " : "") << item.first << (item.second > 0 ? " +" : " ")
             << item.second;
    }
    return text.str();
}
