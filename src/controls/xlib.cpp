#include "controls/xlib.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>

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

struct Api {
    Display *(*openDisplay)(const char *name);
    int (*closeDisplay)(Display *display);
    int (*queryTree)(Display *display, XID window, XID *root, XID *parent, XID **children,
                     unsigned int *count);
    int (*free)(void *data);
    ErrorHandler (*setErrorHandler)(ErrorHandler handler);
};

template <typename Fn>
bool resolve(void *handle, const char *name, Fn *slot) {
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) return false;
    std::memcpy(slot, &symbol, sizeof symbol);
    return true;
}

const Api *api() {
    static const Api *opened = [] () -> const Api * {
        void *handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return nullptr;
        static Api x;
        const bool ok = resolve(handle, "XOpenDisplay", &x.openDisplay) &&
                        resolve(handle, "XCloseDisplay", &x.closeDisplay) &&
                        resolve(handle, "XQueryTree", &x.queryTree) &&
                        resolve(handle, "XFree", &x.free) &&
                        resolve(handle, "XSetErrorHandler", &x.setErrorHandler);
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
std::atomic<unsigned long> ignored{0};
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

// Called by Xlib, on whichever thread made the failed request, for every X error of the process.
int onXError(Display *display, XErrorEvent *event) {
    if (event != nullptr && isWatched(event->resourceid)) {
        ignored.fetch_add(1);
        return 0;
    }
    ErrorHandler previous = previousHandler.load();
    return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

Check watchAndCheck(uint64_t windowId) {
    const Api *x = api();
    if (x == nullptr) return Check::NoLibrary;
    const auto id = static_cast<unsigned long>(windowId);
    const bool known = watch(id);
    // Xlib hands back the handler that was in place (its default one when none was set).
    std::call_once(installOnce, [x] { previousHandler.store(x->setErrorHandler(onXError)); });

    Display *display = x->openDisplay(nullptr);
    if (display == nullptr) {
        if (!known) unwatch(id);
        return Check::NoDisplay;
    }
    XID root = 0;
    XID parent = 0;
    XID *children = nullptr;
    unsigned int count = 0;
    // Fails (the error, about a watched id, is ignored above) for an id that is not a window.
    const int found = x->queryTree(display, id, &root, &parent, &children, &count);
    if (children != nullptr) x->free(children);
    x->closeDisplay(display);
    if (found != 0) return Check::Exists;
    // An id that never was a window is not handed over: it may name another resource later.
    if (!known) unwatch(id);
    return Check::Missing;
}

unsigned long ignoredErrors() { return ignored.load(); }

}  // namespace xlib
