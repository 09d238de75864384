// The host's X11 window as the library sees it, through Xlib resolved at run time (libX11.so.6,
// loaded only once a host hands over a window; a host that has a window has it loaded already).
//
// Xlib ends the process on any X error that no handler takes (its default handler prints the
// error and exits), and GStreamer's X sinks leave most of their calls to that default: measured
// with GStreamer 1.22's ximagesink, a window id that does not exist ends the process at the
// sink's first call on it (BadWindow, X_ChangeWindowAttributes), and a window destroyed during
// the playback ends it at the next frame (BadDrawable, X_ShmPutImage). The library therefore
// installs one error handler of its own, once, before it hands over the first window: it ignores
// the errors about the windows the host handed over (and, on a connection that met one, the
// errors about graphics contexts, which the sink made on a window already gone: BadGC at
// X_FreeGC, measured) and passes every other error on to the handler that was in place before
// it. (The X sinks swap in a handler of their own for a moment while they probe the X server's
// shared memory as they open; a first window handed over in that very moment loses the
// library's handler to the sink's restore. Hosts hand their window over before the playback.)
#pragma once

#include <cstdint>

namespace xlib {

enum class Check {
    Exists,        // a window of that display
    Missing,       // no such window (or not a window)
    NoDisplay,     // the display cannot be opened (no DISPLAY, or no server)
    NoLibrary      // libX11 is not installed
};

// Installs the error handler (the first time) and watches windowId, then asks the X server on a
// private connection of its own (the display of DISPLAY, as the X sinks open it) whether
// windowId is a window. A window that exists stays watched from then on (it can go at any time,
// and the sink may still draw into an earlier one for a moment after a change); an id that is
// not a window is watched only if it was handed over before.
Check watchAndCheck(uint64_t windowId);

// The render rectangle inside the host's window. GStreamer 1.22's ximagesink has no render
// rectangle of its own (its video overlay interface leaves that call out: it centres the frame in
// the whole window and paints the rest black), so the library makes one: a child window of
// parentWindow at that place (on a connection of the library's own, open as long as the child
// exists: a window lives as long as the connection that made it), handed to the sink in place of
// the host's window. Moves and resizes the child when the parent is the same as before; makes a
// new one under a new parent. Returns the child's id, 0 when it could not be made (no display, the
// parent is gone).
uint64_t placeChild(uint64_t parentWindow, int x, int y, int width, int height);

// Destroys the child window, if any.
void dropChild();

}  // namespace xlib
