// Track switches and volume changes until they are heard: apSetCurrentTrack and apSetVolume
// against a bare playbin doing the same (its "current-audio" property; its "volume" property with
// GStreamer's default flags, so playsink's own volume element does the work).
// Target: each median <= 1.1x bare + 1 ms.
//
//   bench-tracks --runs N [--settle MS] --json FILE MEDIA
//
// MEDIA has two audio tracks, a 440 Hz and an 880 Hz tone (bench/make-media.sh's tracks.mkv).
// Both players play it in real time into fakesinks (sync on). "Heard" is the moment the first
// buffer that carries the change is pushed into the audio sink: a tracer hook on every pad push
// looks at the raw audio going into a sink (its tone by zero crossings, its level by RMS). With a
// synchronised fakesink a push waits until the previous buffer's time has come, so this is when
// the output starts rendering the changed audio. Each run alternates the track (0 -> 1 -> 0) or
// the volume (1.0 -> 0.5 -> 1.0); the first run of each series is a warm-up.
#include <gst/gst.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apcore.h"
#include "common.h"
#include "players.h"

namespace {

using bench::nowMs;

constexpr int kTimeoutSeconds = 5;
constexpr double kTargetRatio = 1.1;
constexpr double kTargetSlackMs = 1.0;
constexpr double kWaitMs = 4000.0;     // a change not heard within this counts as failed
constexpr double kHighToneHz = 660.0;  // between the two tones

// What the last buffer pushed into an audio sink carried, and when the awaited change arrived.
std::atomic<int> lastHigh{-1};         // 1: the 880 Hz tone, 0: the 440 Hz one
std::atomic<double> lastRms{0.0};
enum class Await { Nothing, High, Low, Quieter, Louder };
std::atomic<Await> awaited{Await::Nothing};
std::atomic<double> referenceRms{0.0};
std::atomic<double> heardAtMs{NAN};

// The first channel of a raw audio buffer as doubles; false for formats not handled here.
bool firstChannel(GstPad *pad, GstBuffer *buffer, std::vector<double> *out) {
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) return false;
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    bool ok = gst_structure_has_name(s, "audio/x-raw");
    const char *format = ok ? gst_structure_get_string(s, "format") : nullptr;
    const char *layout = ok ? gst_structure_get_string(s, "layout") : nullptr;
    int channels = 0;
    ok = ok && format != nullptr && gst_structure_get_int(s, "channels", &channels) && channels > 0;
    const bool planar = layout != nullptr && std::strcmp(layout, "non-interleaved") == 0;
    int width = 0;
    bool isFloat = false;
    if (ok && std::strcmp(format, "F32LE") == 0) width = 4, isFloat = true;
    else if (ok && std::strcmp(format, "F64LE") == 0) width = 8, isFloat = true;
    else if (ok && std::strcmp(format, "S16LE") == 0) width = 2;
    else if (ok && std::strcmp(format, "S32LE") == 0) width = 4;
    else ok = false;
    gst_caps_unref(caps);
    if (!ok) return false;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
    const std::size_t frames = map.size / static_cast<std::size_t>(width * channels);
    const std::size_t stride = planar ? 1 : static_cast<std::size_t>(channels);
    out->resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const guint8 *p = map.data + i * stride * static_cast<std::size_t>(width);
        double v = 0.0;
        if (isFloat && width == 4) { float f; std::memcpy(&f, p, 4); v = f; }
        else if (isFloat) { std::memcpy(&v, p, 8); }
        else if (width == 2) { gint16 x; std::memcpy(&x, p, 2); v = x / 32768.0; }
        else { gint32 x; std::memcpy(&x, p, 4); v = x / 2147483648.0; }
        (*out)[i] = v;
    }
    gst_buffer_unmap(buffer, &map);
    return frames > 0;
}

void onPush(GstTracer *, GstClockTime, GstPad *pad, GstBuffer *buffer) {
    GstPad *peer = gst_pad_get_peer(pad);
    if (peer == nullptr) return;
    GstObject *parent = gst_pad_get_parent(peer);
    const bool intoSink = parent != nullptr && GST_IS_ELEMENT(parent) &&
                          GST_OBJECT_FLAG_IS_SET(parent, GST_ELEMENT_FLAG_SINK) &&
                          !GST_IS_BIN(parent);
    if (parent != nullptr) gst_object_unref(parent);
    std::vector<double> samples;
    const bool audio = intoSink && firstChannel(peer, buffer, &samples);
    gst_object_unref(peer);
    if (!audio) return;
    const double t = nowMs();
    double sum = 0.0;
    int crossings = 0;
    int previous = 0;
    for (double v : samples) {
        sum += v * v;
        const int sign = v > 1e-6 ? 1 : v < -1e-6 ? -1 : 0;
        if (sign != 0 && previous != 0 && sign != previous) ++crossings;
        if (sign != 0) previous = sign;
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
    // 44.1 kHz throughout (the media and both players' outputs).
    const double hz = crossings / 2.0 / (static_cast<double>(samples.size()) / 44100.0);
    const int high = hz > kHighToneHz ? 1 : 0;
    lastHigh.store(high);
    lastRms.store(rms);
    const double reference = referenceRms.load();
    bool heard = false;
    switch (awaited.load()) {
        case Await::High: heard = high == 1; break;
        case Await::Low: heard = high == 0; break;
        case Await::Quieter: heard = rms < reference * 0.75; break;
        case Await::Louder: heard = rms > reference * 1.5; break;
        case Await::Nothing: break;
    }
    if (heard) {
        Await expected = awaited.load();
        if (expected != Await::Nothing &&
            awaited.compare_exchange_strong(expected, Await::Nothing)) {
            heardAtMs.store(t);
        }
    }
}

void installHook() {
    static GstTracer *tracer = nullptr;
    if (tracer != nullptr) return;
    static const GType type = g_type_register_static_simple(
        GST_TYPE_TRACER, "ApBenchPushTracer", static_cast<guint>(sizeof(GstTracerClass)), nullptr,
        static_cast<guint>(sizeof(GstTracer)), nullptr, static_cast<GTypeFlags>(0));
    tracer = GST_TRACER(g_object_new(type, nullptr));
    gst_object_ref_sink(tracer);
    gst_tracing_register_hook(tracer, "pad-push-pre", G_CALLBACK(onPush));
}

// Arms the wait, makes the change, and waits until it is heard: milliseconds, or NaN.
template <typename Change>
double timeChange(Await what, Change change) {
    referenceRms.store(lastRms.load());
    heardAtMs.store(NAN);
    awaited.store(what);
    const double t0 = nowMs();
    if (!change()) {
        awaited.store(Await::Nothing);
        return NAN;
    }
    while (std::isnan(heardAtMs.load()) && nowMs() - t0 < kWaitMs) bench::sleepMs(1.0);
    awaited.store(Await::Nothing);
    const double heard = heardAtMs.load();
    return std::isnan(heard) ? NAN : heard - t0;
}

struct Series {
    std::vector<double> track;
    std::vector<double> volume;
    int failed = 0;
};

void record(std::vector<double> &into, int run, double ms, int *failed) {
    if (run == 0) return;
    if (std::isnan(ms)) ++*failed; else into.push_back(ms);
}

// The runs on one playing player: setTrack(index) and setVolume(value) make the change.
template <typename SetTrack, typename SetVolume>
Series runSeries(int runs, double settle, SetTrack setTrack, SetVolume setVolume) {
    Series series;
    for (int i = 0; i <= runs; ++i) {
        const int to = (i % 2 == 0) ? 1 : 0;
        record(series.track, i,
               timeChange(to == 1 ? Await::High : Await::Low, [&] { return setTrack(to); }),
               &series.failed);
        bench::sleepMs(settle);
    }
    for (int i = 0; i <= runs; ++i) {
        const bool quieter = i % 2 == 0;
        record(series.volume, i,
               timeChange(quieter ? Await::Quieter : Await::Louder,
                          [&] { return setVolume(quieter ? 0.5 : 1.0); }),
               &series.failed);
        bench::sleepMs(settle);
    }
    return series;
}

Series apcoreSeries(const std::string &uri, int runs, double settle) {
    Series series;
    apSetVolume(1.0);
    if (!bench::apcorePrepare(kTimeoutSeconds, true) || apPlay(uri.c_str(), 0.0) != 1 ||
        apPause(1) != 0) {
        series.failed = 2 * runs;
        apInit(nullptr, kTimeoutSeconds);
        return series;
    }
    bench::sleepMs(settle);
    series = runSeries(
        runs, settle, [](int index) { return apSetCurrentTrack(AP_TRACK_AUDIO, index) == 0; },
        [](double volume) { return apSetVolume(volume) == 0; });
    apStop();
    apInit(nullptr, kTimeoutSeconds);
    apSetVolume(1.0);
    return series;
}

Series bareSeries(const std::string &uri, int runs, double settle) {
    Series series;
    bench::BarePlaybin playbin(uri, true);
    if (std::isnan(playbin.play())) {
        series.failed = 2 * runs;
        return series;
    }
    GstElement *element = playbin.element();
    bench::sleepMs(settle);
    series = runSeries(
        runs, settle,
        [element](int index) {
            g_object_set(element, "current-audio", index, nullptr);
            return true;
        },
        [element](double volume) {
            g_object_set(element, "volume", volume, nullptr);
            return true;
        });
    return series;
}

void row(FILE *out, bench::Json &json, const char *name, const char *label,
         const std::vector<double> &ap, const std::vector<double> &bare, int runs, int *missed) {
    const bench::Stats sa = bench::summarize(ap);
    const bench::Stats sb = bench::summarize(bare);
    char text[96];
    std::snprintf(text, sizeof text, "%s, ms (median / p95, %d runs)", label, runs);
    bench::printRow(out, text, bench::cell(sa), bench::cell(sb),
                    bench::ratioCell(sa.median, sb.median));
    char rule[64];
    std::snprintf(rule, sizeof rule, "<= %.2fx bare + %.1f ms", kTargetRatio, kTargetSlackMs);
    const bench::Target target =
        bench::atMost(rule, sa.median, kTargetRatio * sb.median + kTargetSlackMs);
    bench::printTarget(out, target);
    if (!target.met) ++*missed;
    json.key(name).beginObject();
    json.key("apcore").stats(sa);
    json.key("bare").stats(sb);
    json.key("apcore_samples_ms").samples(ap);
    json.key("bare_samples_ms").samples(bare);
    json.key("ratio_median").value(bench::ratio(sa.median, sb.median));
    json.key("target").target(target);
    json.endObject();
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    FILE *out = bench::takeReportStream();
    const int runs = options.getInt("runs", 10);
    const double settle = options.getDouble("settle", 300.0);
    if (options.positional().size() != 1) {
        std::fprintf(stderr, "usage: bench-tracks --runs N [--settle MS] --json FILE MEDIA\n");
        return 2;
    }
    gst_init(nullptr, nullptr);
    installHook();
    const std::string uri = bench::fileUri(options.positional()[0]);

    bench::printSection(out, "8. track switch and volume change until heard (first changed "
                             "buffer into the audio sink) | bare playbin doing the same");
    bench::printRow(out, "", "apcore", "bare", "ratio");
    const Series bare = bareSeries(uri, runs, settle);
    const Series ap = apcoreSeries(uri, runs, settle);

    bench::Json json;
    json.beginObject();
    json.key("runs").value(runs);
    json.key("file").value(options.positional()[0]);
    int missed = 0;
    row(out, json, "track_switch", "track switch until heard", ap.track, bare.track, runs, &missed);
    row(out, json, "volume_change", "volume change until heard", ap.volume, bare.volume, runs,
        &missed);
    const int failures = ap.failed + bare.failed;
    if (failures > 0) {
        char text[96];
        std::snprintf(text, sizeof text, "changes not heard within %.0f ms: apcore %d, bare %d",
                      kWaitMs, ap.failed, bare.failed);
        bench::printNote(out, text);
    }
    json.key("failures").value(failures);
    json.key("targets_missed").value(missed);
    json.endObject();
    return bench::finish(json, options, "bench-tracks", failures == 0);
}
