// The library as a plugin host loads it: dlopen, several playbacks through the resolved entry
// points, dlclose, and all of that twice in one process. This binary links neither the library
// nor GStreamer, so the dlopen really loads them. The first round closes the library while its
// playback thread is still tearing down (apStop does not wait); the second round's apInit must
// then find that thread and wait for it.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "apcore.h"

#ifndef APCORE_LIBRARY_PATH
#error "APCORE_LIBRARY_PATH must name the built library"
#endif

namespace {

std::atomic<int> ends{0};
void onEnd(void) { ends.fetch_add(1); }

std::string uriOf(const char *file) {
    return std::string("file://") + APCORE_TEST_MEDIA_DIR + "/" + file;
}

// The fifteen entry points, resolved from one dlopen handle.
struct Api {
    decltype(&::apInit) init = nullptr;
    decltype(&::apPlay) play = nullptr;
    decltype(&::apStop) stop = nullptr;
    decltype(&::apPause) pause = nullptr;
    decltype(&::apIsPlaying) isPlaying = nullptr;
    decltype(&::apGetDuration) duration = nullptr;
    decltype(&::apGetPosition) position = nullptr;
    decltype(&::apGetAVDiff) avDiff = nullptr;
    decltype(&::apSeek) seek = nullptr;
    decltype(&::apRate) rate = nullptr;
    decltype(&::apSetAudioSink) audioSink = nullptr;
    decltype(&::apSetVedioSink) videoSink = nullptr;
    decltype(&::apSetASPropertyBoolean) audioBoolean = nullptr;
    decltype(&::apSetVSPropertyBoolean) videoBoolean = nullptr;
    decltype(&::apSetPBFlags) flags = nullptr;
};

template <typename Fn>
void resolve(void *handle, const char *name, Fn &out) {
    void *symbol = dlsym(handle, name);
    ASSERT_NE(symbol, nullptr) << name << ": " << dlerror();
    out = reinterpret_cast<Fn>(symbol);
}

void resolveAll(void *handle, Api &api) {
    resolve(handle, "apInit", api.init);
    resolve(handle, "apPlay", api.play);
    resolve(handle, "apStop", api.stop);
    resolve(handle, "apPause", api.pause);
    resolve(handle, "apIsPlaying", api.isPlaying);
    resolve(handle, "apGetDuration", api.duration);
    resolve(handle, "apGetPosition", api.position);
    resolve(handle, "apGetAVDiff", api.avDiff);
    resolve(handle, "apSeek", api.seek);
    resolve(handle, "apRate", api.rate);
    resolve(handle, "apSetAudioSink", api.audioSink);
    resolve(handle, "apSetVedioSink", api.videoSink);
    resolve(handle, "apSetASPropertyBoolean", api.audioBoolean);
    resolve(handle, "apSetVSPropertyBoolean", api.videoBoolean);
    resolve(handle, "apSetPBFlags", api.flags);
}

constexpr int kGateSeconds = 2;
const ApCallbacks kCallbacks = {onEnd};

void chooseOutputs(const Api &api, int sync) {
    ASSERT_EQ(api.audioSink("fakesink"), 0);
    ASSERT_EQ(api.videoSink("fakesink"), 0);
    ASSERT_EQ(api.audioBoolean("sync", sync), 0);
    ASSERT_EQ(api.videoBoolean("sync", sync), 0);
}

// A playback in real time with the transport calls, stopped by the host.
void playAndStop(const Api &api, const char *file) {
    SCOPED_TRACE(file);
    api.init(&kCallbacks, kGateSeconds);
    chooseOutputs(api, 1);
    ASSERT_EQ(api.play(uriOf(file).c_str(), 0.0), 1);
    EXPECT_NEAR(api.duration(), 3.0, 0.05);
    EXPECT_EQ(api.seek(1.0), 0);
    EXPECT_EQ(api.pause(0), 0);
    EXPECT_EQ(api.isPlaying(), 0);
    EXPECT_EQ(api.pause(1), 0);
    EXPECT_EQ(api.isPlaying(), 1);
    EXPECT_GE(api.position(), 0.0);
    EXPECT_EQ(api.avDiff(), 0);
    EXPECT_EQ(api.stop(), 0);
}

// A playback that the library ends by itself: a seek close to the end, then end of stream.
void playToEnd(const Api &api, const char *file) {
    SCOPED_TRACE(file);
    api.init(&kCallbacks, kGateSeconds);
    chooseOutputs(api, 1);
    const int before = ends.load();
    ASSERT_EQ(api.play(uriOf(file).c_str(), 0.0), 1);
    EXPECT_EQ(api.seek(2.7), 0);
    for (int i = 0; i < 200 && ends.load() == before; ++i) usleep(10000);
    EXPECT_EQ(ends.load(), before + 1) << "no end of stream within 2 s";
}

TEST(Lifetime, LoadPlayUnloadTwice) {
    ASSERT_EQ(dlopen(APCORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the library is loaded before dlopen: this binary must not link it";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        void *handle = dlopen(APCORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        Api api;
        ASSERT_NO_FATAL_FAILURE(resolveAll(handle, api));

        playAndStop(api, "t3.ogg");
        playToEnd(api, "t3.wav");
        playAndStop(api, "t3.webm");
        if (round == 1) api.init(nullptr, kGateSeconds);  // waits for the last teardown
        // Round 0 closes the library with the last playback's teardown still running.
        ASSERT_EQ(dlclose(handle), 0) << dlerror();

        // The library is linked -z nodelete: dlclose must never unmap code that a playback thread
        // may still be running.
        void *resident = dlopen(APCORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(resident, nullptr) << "dlclose unmapped the library";
        if (resident != nullptr) dlclose(resident);
    }
    EXPECT_EQ(ends.load(), 2) << "one end of stream per round, and no gate timed out";
}

}  // namespace
