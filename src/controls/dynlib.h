// Calls of a library opened at run time with dlopen (the video library, Xlib): a function
// pointer for each symbol, resolved once.
#pragma once

#include <dlfcn.h>

#include <cstring>

namespace dynlib {

// Stores the address of the symbol name of handle in *slot: whether handle has it.
template <typename Fn>
bool resolve(void *handle, const char *name, Fn *slot) {
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) return false;
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    std::memcpy(slot, &symbol, sizeof symbol);
    return true;
}

}  // namespace dynlib
