// The host's own X window on an Xvfb display of the test's own: the test is the host, with an
// Xlib connection and a window of its own (green background), and takes its screenshots from
// that window (XGetImage). The media are the format table's: the left half of each frame is a
// grey that tells the time (20 + 70 x seconds), the right half red over blue.
//
// The test installs no X error handler unless a case says so: Xlib's default one ends the
// process on any X error, so a test that survives a window that is gone shows that no X error
// reached it.
#include <gst/gst.h>
#include <gtest/gtest.h>
// After GoogleTest: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apcore.h"
#include "devices/png.h"
#include "devices/servers.h"
#include "support/capture.h"
#include "support/harness.h"

namespace {

using namespace devices;

constexpr int kTimeout = 2;
// Away from the top left corner, where a sink's own window would open.
constexpr int kWindowX = 340;
constexpr int kWindowY = 260;
constexpr int kWindowWidth = 400;
constexpr int kWindowHeight = 300;
constexpr unsigned long kGreen = 0x00ff00;  // the window's background (TrueColor, 24 bits)

std::string formatUri(const char *file) {
    return std::string("file://") + APCORE_FORMAT_MEDIA_DIR + "/" + file;
}

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1ul) == 0) ++shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255ul / (mask >> shift));
}

std::atomic<int> hostErrors{0};
int countHostError(Display *, XErrorEvent *) {
    hostErrors.fetch_add(1);
    return 0;
}

class HostWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        if (std::getenv("APCORE_TARGET_EMULATOR") != nullptr) {
            GTEST_SKIP() << "ximagesink crashes under qemu-arm; the display is tested natively";
        }
        ASSERT_TRUE(display_.start(dir_.path(), 800, 600))
            << "Xvfb did not start: " << readFile(dir_.path() + "/xvfb.log");
        setenv("DISPLAY", display_.name().c_str(), 1);
        x_ = XOpenDisplay(display_.name().c_str());
        ASSERT_NE(x_, nullptr);
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), kWindowX, kWindowY, kWindowWidth,
                                      kWindowHeight, 0, 0, kGreen);
        XMapWindow(x_, window_);
        XSync(x_, False);
        endCalls.store(0);
    }
    void TearDown() override {
        finishPlayback();
        capture_.stop();
        if (x_ != nullptr) XCloseDisplay(x_);
        display_.stop();
        if (HasFailure()) {
            std::fprintf(stderr, "--- standard output ---\n%s--- standard error ---\n%s",
                         capture_.out().c_str(), capture_.err().c_str());
        }
    }

    // The window the video is drawn into: the library's child window for a rectangle, if any.
    Window videoWindow() {
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        Window video = window_;
        if (XQueryTree(x_, window_, &root, &parent, &children, &count) != 0 && count == 1) {
            video = children[0];
        }
        if (children != nullptr) XFree(children);
        return video;
    }

    // The host's window as it is on the screen (its children included).
    Image grab() {
        Image image;
        XSync(x_, False);
        XImage *shot = XGetImage(x_, window_, 0, 0, kWindowWidth, kWindowHeight, AllPlanes, ZPixmap);
        if (shot == nullptr) {
            ADD_FAILURE() << "XGetImage failed";
            return image;
        }
        image.width = kWindowWidth;
        image.height = kWindowHeight;
        image.rgb.resize(static_cast<std::size_t>(kWindowWidth) * kWindowHeight * 3);
        for (int y = 0; y < kWindowHeight; ++y) {
            for (int x = 0; x < kWindowWidth; ++x) {
                const unsigned long pixel = XGetPixel(shot, x, y);
                const std::size_t at = (static_cast<std::size_t>(y) * kWindowWidth + static_cast<std::size_t>(x)) * 3;
                image.rgb[at] = static_cast<uint8_t>(channel(pixel, shot->red_mask));
                image.rgb[at + 1] = static_cast<uint8_t>(channel(pixel, shot->green_mask));
                image.rgb[at + 2] = static_cast<uint8_t>(channel(pixel, shot->blue_mask));
            }
        }
        XDestroyImage(shot);
        return image;
    }

    // The root window's children: the top-level windows.
    std::set<Window> topLevels() {
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        std::set<Window> windows;
        if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count) != 0) {
            windows.insert(children, children + count);
        }
        if (children != nullptr) XFree(children);
        return windows;
    }

    // The time a frame drawn at (x, y) of the window shows; -1 when the pattern is not there.
    static double frameSeconds(const Image &image, int x, int y, const std::string &label) {
        double grey[3], red[3], blue[3];
        image.meanColour(x + 20, y + 20, 120, 200, grey);
        image.meanColour(x + 180, y + 20, 120, 90, red);
        image.meanColour(x + 180, y + 130, 120, 90, blue);
        const bool pattern = red[0] > 200 && red[1] < 60 && blue[2] > 200 && blue[1] < 60 &&
                             std::abs(grey[0] - grey[1]) < 8 && std::abs(grey[1] - grey[2]) < 8;
        if (!pattern) {
            ADD_FAILURE() << label << ": no frame at " << x << "," << y << " (grey " << grey[0]
                          << "/" << grey[1] << "/" << grey[2] << ", red " << red[0] << "/"
                          << red[1] << "/" << red[2] << ")";
            return -1.0;
        }
        return (grey[1] - 20.0) / 70.0;
    }
    static bool isBackground(const Image &image, int x, int y, int w, int h) {
        double c[3];
        image.meanColour(x, y, w, h, c);
        return c[0] < 10 && c[1] > 245 && c[2] < 10;
    }

    void expectStopped() {
        ASSERT_TRUE(waitUntil(
            [&] { return capture_.out().find("Free resources\n") != std::string::npos; }, 3.0));
    }
    void expectEnd() {
        ASSERT_TRUE(waitUntil(
            [&] { return capture_.out().find("Free resources\n") != std::string::npos; }, 8.0))
            << "the playback never ended; position " << apGetPosition();
        EXPECT_EQ(countLines(capture_.out(), "End-Of-Stream reached."), 1);
    }

    PrivateDir dir_;
    VirtualDisplay display_;
    Display *x_ = nullptr;
    Window window_ = 0;
    StdCapture capture_;
};

// Whether the X server offers an Xv adaptor to xvimagesink (Xvfb has none).
bool xvAvailable() {
    GstElement *sink = gst_element_factory_make("xvimagesink", nullptr);
    if (sink == nullptr) return false;
    const bool ok = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return ok;
}

struct SinkCase {
    const char *name;
    const char *sink;  // nullptr: the automatic video output
};
void PrintTo(const SinkCase &c, std::ostream *os) { *os << c.name; }

class HostWindowSinks : public HostWindow, public ::testing::WithParamInterface<SinkCase> {};

// The frame of the paused position in the rectangle asked for, the window's background around
// it, no window of the sink's own; a cleared window gets the frame back from apExpose, and a
// rectangle moved while paused takes the frame along.
TEST_P(HostWindowSinks, DrawsThePausedFrameInTheRectangle) {
    if (IsSkipped()) return;
    const char *sink = GetParam().sink;
    gst_init(nullptr, nullptr);
    if (sink != nullptr && std::string(sink) == "xvimagesink" && !xvAvailable()) {
        GTEST_SKIP() << "the X server has no Xv adaptor (Xvfb offers none): xvimagesink cannot "
                        "open, in the host's window or in its own";
    }
    apInit(&kCountingCallbacks, kTimeout);
    if (sink != nullptr) {
        ASSERT_EQ(apSetVedioSink(sink), 0);
    }
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    ASSERT_EQ(apSetASPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apSetWindow(window_), 0);
    ASSERT_EQ(apSetRenderRectangle(40, 30, 320, 240), 0);
    const std::set<Window> before = topLevels();
    ASSERT_EQ(apPlay(formatUri("f.mp4").c_str(), 0.0), 1);
    ASSERT_EQ(apPause(1), 0);
    ASSERT_TRUE(waitUntil([] { return apGetPosition() >= 0.6; }, 3.0));
    ASSERT_EQ(apPause(0), 0);
    const double paused = apGetPosition();
    sleepSeconds(0.2);
    Image shot = grab();
    const double shown = frameSeconds(shot, 40, 30, "paused");
    RecordProperty("paused_at", std::to_string(paused));
    RecordProperty("shown", std::to_string(shown));
    EXPECT_NEAR(shown, paused, 0.12) << "the frame shown is not the paused position's";
    EXPECT_TRUE(isBackground(shot, 0, 0, 40, 30)) << "above and left of the rectangle";
    EXPECT_TRUE(isBackground(shot, 0, 0, kWindowWidth, 28)) << "above the rectangle";
    EXPECT_TRUE(isBackground(shot, 362, 0, 38, kWindowHeight)) << "right of the rectangle";
    EXPECT_TRUE(isBackground(shot, 0, 272, kWindowWidth, 28)) << "below the rectangle";
    EXPECT_EQ(topLevels(), before) << "a top-level window came or went";

    // A snapshot is the frame on the screen.
    size_t length = 0;
    std::vector<char> png(1 << 20);
    ASSERT_EQ(apSnapshotToBuffer(png.data(), png.size(), &length), 0);
    Image snapshot;
    std::string why;
    ASSERT_TRUE(decodePng(std::string(png.data(), length), &snapshot, &why)) << why;
    ASSERT_EQ(snapshot.width, 320);
    EXPECT_NEAR(frameSeconds(snapshot, 0, 0, "snapshot"), shown, 0.03);

    // The video's window is cleared (as the X server does when it is uncovered): apExpose draws
    // the frame again.
    const Window video = videoWindow();
    EXPECT_NE(video, window_) << "no child window for the rectangle";
    XClearWindow(x_, video);
    double cleared[3];
    grab().meanColour(40, 30, 320, 240, cleared);
    EXPECT_LT(cleared[0] + cleared[1] + cleared[2], 30) << "the video's window was not cleared";
    ASSERT_EQ(apExpose(), 0);
    sleepSeconds(0.2);
    EXPECT_NEAR(frameSeconds(grab(), 40, 30, "exposed"), shown, 0.03);

    // A rectangle moved while paused: the next redraw puts the frame there.
    ASSERT_EQ(apSetRenderRectangle(80, 60, 320, 240), 0);
    ASSERT_EQ(apExpose(), 0);
    sleepSeconds(0.2);
    shot = grab();
    EXPECT_NEAR(frameSeconds(shot, 80, 60, "moved"), shown, 0.03);
    EXPECT_TRUE(isBackground(shot, 0, 0, kWindowWidth, 58)) << "above the moved rectangle";

    // The whole window again: the sink draws into the host's window itself (ximagesink centres
    // the frame: 40,30 in 400x300, black around it).
    ASSERT_EQ(apSetRenderRectangle(0, 0, -1, -1), 0);
    EXPECT_EQ(videoWindow(), window_) << "the child window is still there";
    ASSERT_EQ(apExpose(), 0);
    sleepSeconds(0.2);
    EXPECT_NEAR(frameSeconds(grab(), 40, 30, "whole window"), shown, 0.03);

    ASSERT_EQ(apPause(1), 0);
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    EXPECT_EQ(topLevels(), before);
    EXPECT_EQ(capture_.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Sinks, HostWindowSinks,
                         ::testing::Values(SinkCase{"ximagesink", "ximagesink"},
                                           SinkCase{"xvimagesink", "xvimagesink"},
                                           SinkCase{"automatic", nullptr}),
                         [](const ::testing::TestParamInfo<SinkCase> &param) {
                             return std::string(param.param.name);
                         });

// Window id 0: the sink opens a top-level window of its own again, also after a host window.
TEST_F(HostWindow, WindowZeroGivesTheSinkItsOwnWindow) {
    if (IsSkipped()) return;
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetVedioSink("ximagesink"), 0);
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    ASSERT_EQ(apSetWindow(window_), 0);
    ASSERT_EQ(apSetWindow(0), 0);
    const std::set<Window> before = topLevels();
    ASSERT_EQ(apPlay(formatUri("f.mp4").c_str(), 0.0), 1);
    EXPECT_EQ(topLevels().size(), before.size() + 1) << "the sink opened no window of its own";
    EXPECT_TRUE(isBackground(grab(), 0, 0, kWindowWidth, kWindowHeight))
        << "the video went into the host's window";
    ASSERT_EQ(apStop(), 0);
    ASSERT_NO_FATAL_FAILURE(expectStopped());
}

// During a playback: window 0 sends the video to a window of the sink's own, the host's window
// given again brings it back (and the sink's own window goes).
TEST_F(HostWindow, SwitchesWindowsDuringThePlayback) {
    if (IsSkipped()) return;
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetVedioSink("ximagesink"), 0);
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    ASSERT_EQ(apSetWindow(window_), 0);
    const std::set<Window> before = topLevels();
    ASSERT_EQ(apPlay(formatUri("f.mp4").c_str(), 0.0), 1);
    EXPECT_EQ(topLevels(), before);
    ASSERT_EQ(apSetWindow(0), 0);
    EXPECT_TRUE(waitUntil([&] { return topLevels().size() == before.size() + 1; }, 1.0))
        << "the sink opened no window of its own";
    ASSERT_EQ(apSetWindow(window_), 0);
    XClearWindow(x_, window_);
    ASSERT_EQ(apExpose(), 0);
    EXPECT_TRUE(waitUntil([&] { return topLevels() == before; }, 1.0))
        << "the sink's own window stayed";
    sleepSeconds(0.2);
    frameSeconds(grab(), 40, 30, "back in the host's window");
    ASSERT_EQ(apStop(), 0);
    ASSERT_NO_FATAL_FAILURE(expectStopped());
    EXPECT_EQ(capture_.err(), "");
}

// Ids that are no window, and no display to ask: refused with -1, and the window in force stays.
// The rectangle's bad sizes are refused too; apExpose has nothing to draw outside a playback.
TEST_F(HostWindow, RefusesWhatIsNoWindow) {
    if (IsSkipped()) return;
    // Ids of this client that it never created, one beyond any X id, one beyond 32 bits.
    EXPECT_EQ(apSetWindow(window_ + 0x1000), -1);
    EXPECT_EQ(apSetWindow(0x7fffffff), -1);
    EXPECT_EQ(apSetWindow(uint64_t{1} << 40), -1);
    Pixmap pixmap = XCreatePixmap(x_, window_, 8, 8, static_cast<unsigned>(DefaultDepth(x_, 0)));
    XSync(x_, False);
    EXPECT_EQ(apSetWindow(pixmap), -1) << "a pixmap is no window";
    XFreePixmap(x_, pixmap);
    // (A player process keeps the display it started with: docs/isolation.md.)
    if (apGetIsolation() == AP_ISOLATION_NONE) {
        setenv("DISPLAY", ":65000", 1);  // no server there
        EXPECT_EQ(apSetWindow(window_), -1) << "no display to ask";
        setenv("DISPLAY", display_.name().c_str(), 1);
    }

    EXPECT_EQ(apSetRenderRectangle(0, 0, 0, 10), -1);
    EXPECT_EQ(apSetRenderRectangle(0, 0, 10, -1), -1);
    EXPECT_EQ(apSetRenderRectangle(0, 0, -2, -2), -1);
    EXPECT_EQ(apSetRenderRectangle(0, 0, -1, 10), -1);
    // Beyond what X can place (16-bit positions and sizes), with a window to place it in.
    ASSERT_EQ(apSetWindow(window_), 0);
    EXPECT_EQ(apSetRenderRectangle(0, 0, 65536, 10), -1);
    EXPECT_EQ(apSetRenderRectangle(0, 0, 10, 70000), -1);
    EXPECT_EQ(apSetRenderRectangle(40000, 0, 10, 10), -1);
    EXPECT_EQ(apSetRenderRectangle(0, -40000, 10, 10), -1);
    EXPECT_EQ(apSetRenderRectangle(-1, -1, 1, 1), 0) << "a corner, partly outside";
    EXPECT_EQ(apSetRenderRectangle(0, 0, -1, -1), 0);
    EXPECT_EQ(apSetWindow(0), 0);
    EXPECT_EQ(apExpose(), -1) << "before apInit";
    apInit(&kCountingCallbacks, kTimeout);
    EXPECT_EQ(apExpose(), -1) << "before apPlay";

    // What was refused changed nothing: the window given before it stays in force.
    ASSERT_EQ(apSetWindow(window_), 0);
    EXPECT_EQ(apSetWindow(window_ + 0x1000), -1);
    ASSERT_EQ(apSetVedioSink("ximagesink"), 0);
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    const std::set<Window> before = topLevels();
    ASSERT_EQ(apPlay(formatUri("f.mp4").c_str(), 0.0), 1);
    sleepSeconds(0.2);
    // ximagesink centres the frame in the whole window: 40,30 in 400x300.
    frameSeconds(grab(), 40, 30, "after the refusals");
    EXPECT_EQ(topLevels(), before);
    ASSERT_EQ(apStop(), 0);
    ASSERT_NO_FATAL_FAILURE(expectStopped());
    EXPECT_EQ(apExpose(), -1) << "after the playback";
    EXPECT_EQ(capture_.err(), "");
}

struct GoneCase {
    const char *name;
    bool beforePlay;  // destroyed between apSetWindow and apPlay, or during the playback
};
void PrintTo(const GoneCase &c, std::ostream *os) { *os << c.name; }

class HostWindowGone : public HostWindow, public ::testing::WithParamInterface<GoneCase> {};

// The host destroys its window: the X errors of the sink's calls on it never reach Xlib's default
// handler (which would end this process), and the playback plays to its end.
TEST_P(HostWindowGone, PlaysOnWithoutAnXError) {
    if (IsSkipped()) return;
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetVedioSink("ximagesink"), 0);
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    ASSERT_EQ(apSetASPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apSetWindow(window_), 0);
    if (GetParam().beforePlay) {
        XDestroyWindow(x_, window_);
        XSync(x_, False);
    }
    ASSERT_EQ(apPlay(formatUri("f.mp4").c_str(), 0.0), 1);
    ASSERT_EQ(apPause(1), 0);
    if (!GetParam().beforePlay) {
        ASSERT_TRUE(waitUntil([] { return apGetPosition() >= 0.5; }, 3.0));
        XDestroyWindow(x_, window_);
        XSync(x_, False);
    }
    // Paused and exposed on the window that is gone, then played to the end.
    ASSERT_EQ(apPause(0), 0);
    EXPECT_EQ(apExpose(), 0);
    ASSERT_EQ(apPause(1), 0);
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    EXPECT_EQ(endCalls.load(), 1);
    EXPECT_EQ(capture_.err(), "");
    window_ = 0;
}

INSTANTIATE_TEST_SUITE_P(Windows, HostWindowGone,
                         ::testing::Values(GoneCase{"DuringThePlayback", false},
                                           GoneCase{"BeforeThePlayback", true}),
                         [](const ::testing::TestParamInfo<GoneCase> &param) {
                             return std::string(param.param.name);
                         });

// A host with an X error handler of its own keeps getting the errors that are not about a window
// it handed over; those about a handed-over window (gone) are the library's to ignore.
TEST_F(HostWindow, PassesOtherErrorsToTheHostsHandler) {
    if (IsSkipped()) return;
    if (apGetIsolation() == AP_ISOLATION_PROCESS) {
        GTEST_SKIP() << "the X error handler is the player process's (docs/isolation.md)";
    }
    XSetErrorHandler(countHostError);
    ASSERT_EQ(apSetWindow(window_), 0);
    int x = 0;
    int y = 0;
    unsigned int w = 0;
    unsigned int h = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    Window root = 0;
    hostErrors.store(0);
    XGetGeometry(x_, window_ + 0x1000, &root, &x, &y, &w, &h, &border, &depth);
    XSync(x_, False);
    EXPECT_EQ(hostErrors.load(), 1) << "an error about another id did not reach the host";
    XDestroyWindow(x_, window_);
    XGetGeometry(x_, window_, &root, &x, &y, &w, &h, &border, &depth);
    XSync(x_, False);
    EXPECT_EQ(hostErrors.load(), 1) << "an error about the handed-over window reached the host";
    window_ = 0;
}

}  // namespace
