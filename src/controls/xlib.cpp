#include "controls/xlib.h"

#include <atomic>
#include <mutex>

#include "controls/dynlib.h"

namespace xlib {

namespace {

// Xlib's own types, as its ABI has had them since X11R4 (Xlib.h): the library does not need the
// X11 development files to build.
struct Display;
using XID = unsigned long;
struct XErrorEvent {
    int type;
    Display *display;
    XID resourceid;
    unsigned long serial;
    unsigned char error_code;
    unsigned char request_code;
    unsigned char minor_code;
};
using ErrorHandler = int (*)(Display *, XErrorEvent *);
using dynlib::resolve;
constexpr unsigned char kBadGC = 13;  // X.h's BadGC

struct Api {
    Display *(*openDisplay)(const char *name);
    int (*closeDisplay)(Display *display);
    int (*queryTree)(Display *display, XID window, XID *root, XID *parent, XID **children,
                     unsigned int *count);
    int (*free)(void *data);
    ErrorHandler (*setErrorHandler)(ErrorHandler handler);
    XID (*createSimpleWindow)(Display *display, XID parent, int x, int y, unsigned int width,
                              unsigned int height, unsigned int borderWidth, unsigned long border,
                              unsigned long background);
    int (*mapWindow)(Display *display, XID window);
    int (*moveResizeWindow)(Display *display, XID window, int x, int y, unsigned int width,
                            unsigned int height);
    int (*destroyWindow)(Display *display, XID window);
    int (*sync)(Display *display, int discard);
    int (*defaultScreen)(Display *display);
    unsigned long (*blackPixel)(Display *display, int screen);
};

const Api *api() {
    static const Api *opened = [] () -> const Api * {
        void *handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return nullptr;
        static Api x;
        const bool ok = resolve(handle, "XOpenDisplay", &x.openDisplay) &&
                        resolve(handle, "XCloseDisplay", &x.closeDisplay) &&
                        resolve(handle, "XQueryTree", &x.queryTree) &&
                        resolve(handle, "XFree", &x.free) &&
                        resolve(handle, "XSetErrorHandler", &x.setErrorHandler) &&
                        resolve(handle, "XCreateSimpleWindow", &x.createSimpleWindow) &&
                        resolve(handle, "XMapWindow", &x.mapWindow) &&
                        resolve(handle, "XMoveResizeWindow", &x.moveResizeWindow) &&
                        resolve(handle, "XDestroyWindow", &x.destroyWindow) &&
                        resolve(handle, "XSync", &x.sync) &&
                        resolve(handle, "XDefaultScreen", &x.defaultScreen) &&
                        resolve(handle, "XBlackPixel", &x.blackPixel);
        return ok ? &x : nullptr;  // stays loaded, like the handler installed in it
    }();
    return opened;
}

// The windows handed over, newest last (a ring: the sink may still draw into an earlier one for
// a moment after a change). Zero is no window.
constexpr int kWatched = 16;
std::atomic<unsigned long> watched[kWatched];
std::atomic<unsigned> nextWatched{0};
std::atomic<ErrorHandler> previousHandler{nullptr};
std::once_flag installOnce;

bool isWatched(unsigned long id) {
    if (id == 0) return false;
    for (const auto &slot : watched) {
        if (slot.load() == id) return true;
    }
    return false;
}

// Returns whether id was watched before.
bool watch(unsigned long id) {
    if (isWatched(id)) return true;
    watched[nextWatched.fetch_add(1) % kWatched].store(id);
    return false;
}

void unwatch(unsigned long id) {
    for (auto &slot : watched) {
        unsigned long expected = id;
        slot.compare_exchange_strong(expected, 0);
    }
}

// The connections that met an error about a watched window (the sink's, as a rule). A sink
// whose window was already gone when it set up has made its graphics context on it in vain, and
// freeing or changing that context fails too (BadGC, about the context's own id).
constexpr int kTainted = 8;
std::atomic<Display *> tainted[kTainted];
std::atomic<unsigned> nextTainted{0};

void taint(Display *display) {
    for (const auto &slot : tainted) {
        if (slot.load() == display) return;
    }
    tainted[nextTainted.fetch_add(1) % kTainted].store(display);
}

bool isTainted(Display *display) {
    for (const auto &slot : tainted) {
        if (slot.load() == display) return true;
    }
    return false;
}

// The library's own connections while they are open (the window check's, the child window's):
// their errors are about watched windows and taint nothing (a connection closed later may leave
// its address to another one).
std::atomic<Display *> checking{nullptr};
std::atomic<Display *> owning{nullptr};

// Called by Xlib, on whichever thread made the failed request, for every X error of the process.
int onXError(Display *display, XErrorEvent *event) {
    if (event != nullptr && isWatched(event->resourceid)) {
        if (display != checking.load() && display != owning.load()) taint(display);
        return 0;
    }
    if (event != nullptr && event->error_code == kBadGC && isTainted(display)) return 0;
    ErrorHandler previous = previousHandler.load();
    return previous != nullptr ? previous(display, event) : 0;
}

void installHandler(const Api *x) {
    // Xlib hands back the handler that was in place (its default one when none was set).
    std::call_once(installOnce, [x] { previousHandler.store(x->setErrorHandler(onXError)); });
}

// Whether window exists, asked on display.
bool exists(const Api *x, Display *display, XID window) {
    XID root = 0;
    XID parent = 0;
    XID *children = nullptr;
    unsigned int count = 0;
    // Fails (the error, about a watched id, is ignored above) for an id that is not a window.
    const int found = x->queryTree(display, window, &root, &parent, &children, &count);
    if (children != nullptr) x->free(children);
    return found != 0;
}

// The library's own connection, open while the child window exists (an X window lives as long
// as the connection that made it), and that window with its parent. Guarded by childLock, which
// serialises every use of the connection.
std::mutex childLock;
Display *own = nullptr;
XID child = 0;
XID childParent = 0;

void destroyChild_locked(const Api *x) {
    if (child != 0) {
        // Gone already when the host destroyed its window: that error is about a watched id.
        x->destroyWindow(own, child);
        x->sync(own, 0);
        child = 0;
        childParent = 0;
    }
    // The connection lives only as long as a child needs it (a server that goes away would
    // otherwise end the process at its next use, through Xlib's I/O error handler).
    if (own != nullptr) {
        owning.store(nullptr);
        x->closeDisplay(own);
        own = nullptr;
    }
}

}  // namespace

uint64_t placeChild(uint64_t parentWindow, int x0, int y0, int width, int height) {
    const Api *x = api();
    if (x == nullptr || width <= 0 || height <= 0) return 0;
    installHandler(x);
    std::lock_guard<std::mutex> guard(childLock);
    if (own == nullptr) {
        own = x->openDisplay(nullptr);
        owning.store(own);
    }
    if (own == nullptr) return 0;
    const auto parent = static_cast<XID>(parentWindow);
    const auto w = static_cast<unsigned int>(width);
    const auto h = static_cast<unsigned int>(height);
    if (child != 0 && childParent == parent) {
        x->moveResizeWindow(own, child, x0, y0, w, h);
    } else {
        if (child != 0) {
            x->destroyWindow(own, child);
            child = 0;
        }
        const int screen = x->defaultScreen(own);
        child = x->createSimpleWindow(own, parent, x0, y0, w, h, 0, 0, x->blackPixel(own, screen));
        childParent = parent;
        watch(child);
        x->mapWindow(own, child);
    }
    x->sync(own, 0);
    if (exists(x, own, child)) return child;
    destroyChild_locked(x);  // the parent is gone
    return 0;
}

void dropChild() {
    const Api *x = api();
    if (x == nullptr) return;
    std::lock_guard<std::mutex> guard(childLock);
    destroyChild_locked(x);
}

Check watchAndCheck(uint64_t windowId) {
    const Api *x = api();
    if (x == nullptr) return Check::NoLibrary;
    const auto id = static_cast<unsigned long>(windowId);
    const bool known = watch(id);
    installHandler(x);

    Display *display = x->openDisplay(nullptr);
    if (display == nullptr) {
        if (!known) unwatch(id);
        return Check::NoDisplay;
    }
    // One check at a time: the error handler knows the connection as the library's own.
    static std::mutex checkLock;
    bool found;
    {
        std::lock_guard<std::mutex> guard(checkLock);
        checking.store(display);
        found = exists(x, display, id);
        checking.store(nullptr);
    }
    x->closeDisplay(display);
    if (found) return Check::Exists;
    // An id that never was a window is not handed over: it may name another resource later.
    if (!known) unwatch(id);
    return Check::Missing;
}

}  // namespace xlib
