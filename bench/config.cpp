// The configuration calls against the GStreamer calls behind them, per call, in this process:
// apSetASProperty on the chosen output against g_object_set (a boolean) and
// gst_util_set_object_arg (a number and an enum from their text) on an element of its own, and
// apSetNetworkOption against gst_util_set_object_arg of the same text on a souphttpsrc (the
// option is stored and set on each source as it is made).
//
//   bench-config [--batches N] [--calls N] --json FILE
//
// Each sample is the mean time of one call over a batch of --calls calls; the two sides take
// turns batch by batch. Held to: each call <= 2x its bare counterpart (medians), since a call
// also takes the library's lock, a reference to the element and the property's checks.
#include <cstdio>
#include <string>
#include <vector>

#include "apcore.h"
#include "common.h"

namespace {

using bench::nowMs;

constexpr int kTimeoutSeconds = 5;
constexpr double kRatio = 2.0;
constexpr double kMicrosPerMs = 1000.0;

struct Case {
    const char *key;
    const char *label;
    const char *property;  // or the option's name
    const char *value;
    bool option;            // apSetNetworkOption rather than apSetASProperty
    bool boxed;             // the bare side is g_object_set of a boolean, not the text
};

const Case kCases[] = {
    {"boolean", "sync=false | g_object_set", "sync", "false", false, true},
    {"number", "max-lateness=20000000 | set_object_arg", "max-lateness", "20000000", false, false},
    {"enum", "state-error=none | set_object_arg", "state-error", "none", false, false},
    {"option", "user-agent option | souphttpsrc's", "user-agent", "apcore-bench/1.2", true, false},
};

// Microseconds per call of fn over calls calls.
template <class Fn> double perCall(int calls, Fn fn) {
    const double t0 = nowMs();
    for (int i = 0; i < calls; ++i) fn();
    return (nowMs() - t0) * kMicrosPerMs / calls;
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    FILE *out = bench::takeReportStream();
    const int batches = options.getInt("batches", 30);
    const int calls = options.getInt("calls", 2000);

    apInit(nullptr, kTimeoutSeconds);
    int failures = 0;
    if (apSetAudioSink("fakesink") != 0) ++failures;
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    GstElement *http = gst_element_factory_make("souphttpsrc", nullptr);
    if (sink != nullptr) gst_object_ref_sink(sink);
    if (http != nullptr) gst_object_ref_sink(http);

    bench::printSection(out, "Configuration: apSetASProperty, apSetNetworkOption | the GStreamer call "
                             "behind it (bare), per call, " + std::to_string(batches) + " x " +
                             std::to_string(calls) + " calls");
    bench::printRow(out, "", "apcore", "bare", "ratio");
    bench::Json json;
    json.beginObject();
    int missed = 0;
    for (const Case &c : kCases) {
        GstElement *bareElement = c.option ? http : sink;
        if (bareElement == nullptr) {
            bench::printNote(out, std::string(c.key) + ": no element for the bare side; skipped");
            continue;
        }
        std::vector<double> ap, bare;
        for (int b = 0; b < batches; ++b) {
            bool ok = true;
            ap.push_back(perCall(calls, [&] {
                const int result = c.option ? apSetNetworkOption(c.property, c.value)
                                            : apSetASProperty(c.property, c.value);
                ok = ok && result == 0;
            }));
            if (!ok) ++failures;
            bare.push_back(perCall(calls, [&] {
                if (c.boxed) {
                    g_object_set(bareElement, c.property, FALSE, nullptr);
                } else {
                    gst_util_set_object_arg(G_OBJECT(bareElement), c.property, c.value);
                }
            }));
        }
        const bench::Stats sa = bench::summarize(ap);
        const bench::Stats sb = bench::summarize(bare);
        char label[96];
        std::snprintf(label, sizeof label, "%s, us", c.label);
        bench::printRow(out, label, bench::cell(sa, 3), bench::cell(sb, 3),
                        bench::ratioCell(sa.median, sb.median));
        char rule[32];
        std::snprintf(rule, sizeof rule, "<= %.1fx bare", kRatio);
        const bench::Target target = bench::atMost(rule, sa.median, kRatio * sb.median);
        bench::printTarget(out, target, 3);
        if (!target.met) ++missed;
        json.key(c.key).beginObject();
        json.key("apcore_us").stats(sa);
        json.key("bare_us").stats(sb);
        json.key("ratio_median").value(bench::ratio(sa.median, sb.median));
        json.key("target").target(target);
        json.endObject();
    }
    apSetNetworkOption("user-agent", "");
    if (sink != nullptr) gst_object_unref(sink);
    if (http != nullptr) gst_object_unref(http);
    if (failures > 0) bench::printNote(out, "failed calls: " + std::to_string(failures));
    json.key("failures").value(failures);
    json.key("targets_missed").value(missed);
    json.endObject();
    return bench::finish(json, options, "bench-config", failures == 0);
}
